#include "state.hpp"

#include <utility>

namespace vindle::state {

CancelFlag StreamRegistry::register_stream(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CancelFlag old;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[id];
    old = std::exchange(slot, flag);
  }
  if (old) old->store(true, std::memory_order_relaxed);
  return flag;
}

bool StreamRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second->store(true, std::memory_order_relaxed);
  return true;
}

void StreamRegistry::remove_if_own(const std::string& id, const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second == flag) entries_.erase(it);
}

CancelFlag StreamRegistry::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

StreamRegistry& STREAMS() {
  // Never destroyed: log tasks may still end, and remove their entries, while the process exits.
  static auto* registry = new StreamRegistry;
  return *registry;
}

}  // namespace vindle::state
