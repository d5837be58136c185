#pragma once
// Process-wide state of the Docker area: the registry of followed container logs.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vindle::state {

// Set to ask one log-following task to stop; never set back. The task leaves a waker with it that
// ends what the task waits for, so that a stop does not wait for the container's next line.
class StopFlag {
 public:
  bool load(std::memory_order order = std::memory_order_relaxed) const { return set_.load(order); }
  // Sets the flag; the waker left, if any, runs once, on this thread.
  void set();
  // `wake` runs when the flag is set: at once, on this thread, when it already is. Replaces the
  // waker before it; an empty one leaves none.
  void on_set(std::function<void()> wake);

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

using CancelFlag = std::shared_ptr<StopFlag>;

class StreamRegistry {
 public:
  // A new flag for `id`; the flag it replaces, if any, is set.
  CancelFlag register_stream(const std::string& id);
  // Sets the flag of `id`'s entry; false when there is none. The entry stays.
  bool cancel(const std::string& id);
  // Sets the flag of every entry there is now; the entries stay.
  void cancel_all();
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
