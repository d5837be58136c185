#pragma once
// Process-wide state of the Docker area: the registry of followed container logs.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vindle::state {

// Set to ask one log-following task to stop; never set back.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class StreamRegistry {
 public:
  // A new flag for `id`; the flag it replaces, if any, is set.
  CancelFlag register_stream(const std::string& id);
  // Sets the flag of `id`'s entry; false when there is none. The entry stays.
  bool cancel(const std::string& id);
  // Removes `id`'s entry only while it still holds `flag`.
  void remove_if_own(const std::string& id, const CancelFlag& flag);
  // The flag registered for `id`, if any.
  CancelFlag find(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CancelFlag> entries_;
};

// The log streams of the whole process, by container id.
StreamRegistry& STREAMS();

}  // namespace vindle::state
