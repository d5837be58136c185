/*
 * Implements the stop flags of log-following tasks and the process-wide registry that maps
 * container ids to them. A task registers its id to get a flag, may leave a waker through on_set,
 * and drops its entry with remove_if_own when it ends. Cancel, cancel_all or a newer registration
 * sets the flag, which runs the waker once. Wakers run after the mutexes are released.
 */
#include "state.hpp"

#include <utility>
#include <vector>

namespace vindle::state {

void StopFlag::set() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // The exchange under the lock lets only the first set take the waker. on_set reads the flag
    // under the same lock, so a waker is either stored before set takes it or run by on_set
    // itself.
    if (set_.exchange(true, std::memory_order_relaxed)) return;
    wake = std::move(wake_);
    wake_ = nullptr;
  }
  if (wake) wake();
}

void StopFlag::on_set(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!set_.load(std::memory_order_relaxed)) {
      wake_ = std::move(wake);
      return;
    }
  }
  if (wake) wake();
}

CancelFlag StreamRegistry::register_stream(const std::string& id) {
  auto flag = std::make_shared<StopFlag>();
  CancelFlag old;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[id];
    old = std::exchange(slot, flag);
  }
  // The replaced task is stopped only after the lock is released.
  if (old) old->set();
  return flag;
}

bool StreamRegistry::cancel(const std::string& id) {
  CancelFlag flag = find(id);
  if (!flag) return false;
  // Outside the lock: the waker may reach other locks.
  flag->set();
  return true;
}

void StreamRegistry::cancel_all() {
  std::vector<CancelFlag> flags;
  {
    std::lock_guard lock(mutex_);
    flags.reserve(entries_.size());
    for (const auto& [id, flag] : entries_) flags.push_back(flag);
  }
  for (const auto& flag : flags) flag->set();
}

void StreamRegistry::remove_if_own(const std::string& id, const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Comparing flags keeps a replaced task from erasing the newer registration under the same id.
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
