/*
 * Counts the events and bytes held for the page and parks resume callbacks while either count is
 * at its bound. The mutex guards counts and list; callbacks run after it is released.
 */
#include "shell/backlog.hpp"

#include <algorithm>

namespace vindle::shell {

void Backlog::add(std::size_t bytes) {
  std::lock_guard lock(mu_);
  ++events_;
  bytes_ += bytes;
}

void Backlog::taken(std::size_t bytes) {
  std::vector<std::move_only_function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    if (events_ > 0) --events_;
    // Both counts stop at zero rather than wrap.
    bytes_ -= std::min(bytes, bytes_);
    if (!full_locked()) ready.swap(waiting_);
  }
  for (auto& resume : ready) resume();
}

bool Backlog::full() const {
  std::lock_guard lock(mu_);
  return full_locked();
}

std::size_t Backlog::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void Backlog::when_room(std::move_only_function<void()> resume) {
  {
    std::lock_guard lock(mu_);
    if (full_locked()) {
      waiting_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

}  // namespace vindle::shell
