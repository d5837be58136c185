#pragma once
// An application handle standing for a page that takes a stream's events only when the test lets
// it: each counted event stays in its stream's backlog until `take` hands it on, as the shell keeps
// it until the page has run it.

#include "shell/app.hpp"
#include "shell/backlog.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vindle::testing_support {

class PacedApp final : public shell::App {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  // An uncounted event waits in the same queue, so that the page sees every event in sending order.
  bool emit(std::string_view event, std::string payload_json) override {
    return emit_counted(event, std::move(payload_json), nullptr);
  }
  bool emit_counted(std::string_view event, std::string payload_json,
                    std::shared_ptr<shell::Backlog> backlog) override {
    if (backlog) backlog->add(payload_json.size());
    std::lock_guard lock(mu_);
    waiting_bytes_ += payload_json.size();
    waiting_.push_back({{std::string(event), std::move(payload_json)}, std::move(backlog)});
    peak_ = std::max(peak_, waiting_.size());
    peak_bytes_ = std::max(peak_bytes_, waiting_bytes_);
    return true;
  }
  bool emit_to(std::string_view, std::string_view event, std::string payload_json) override {
    return emit(event, std::move(payload_json));
  }
  void exit(int) override {}
  bool show_window(std::string_view) override { return true; }

  // The page takes up to `n` of the waiting events, oldest first; how many it took.
  std::size_t take(std::size_t n) {
    std::vector<Counted> batch;
    {
      std::lock_guard lock(mu_);
      while (n-- > 0 && !waiting_.empty()) {
        waiting_bytes_ -= waiting_.front().event.payload.size();
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      for (const auto& c : batch) taken_.push_back(c.event);
    }
    // Outside the lock: making room may resume the stream, which emits again.
    for (const auto& c : batch)
      if (c.backlog) c.backlog->taken(c.event.payload.size());
    return batch.size();
  }

  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }
  std::size_t peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }
  // The same in the bytes of the payloads.
  std::size_t waiting_bytes() const {
    std::lock_guard lock(mu_);
    return waiting_bytes_;
  }
  std::size_t peak_bytes() const {
    std::lock_guard lock(mu_);
    return peak_bytes_;
  }
  // What the page took, from the `from`-th event on.
  std::vector<Event> taken(std::size_t from = 0) const {
    std::lock_guard lock(mu_);
    return {taken_.begin() + static_cast<std::ptrdiff_t>(std::min(from, taken_.size())), taken_.end()};
  }

 private:
  struct Counted {
    Event event;
    std::shared_ptr<shell::Backlog> backlog;
  };
  mutable std::mutex mu_;
  std::deque<Counted> waiting_;
  std::vector<Event> taken_;
  std::size_t peak_ = 0;
  std::size_t waiting_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
};

}  // namespace vindle::testing_support
