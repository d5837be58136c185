#pragma once
// The clean-up with other limits, patterns or own pid (tests).

#include "colima/commands.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vindle::colima {

inline std::vector<std::string> stale_process_patterns() {
  std::vector<std::string> out;
  for (auto p : STALE_PROCESS_PATTERNS) out.emplace_back(p);
  return out;
}

struct CleanupOptions {
  std::vector<std::string> patterns = stale_process_patterns();
  std::optional<int> own_pid;  // this process's pid when unset
  std::chrono::steady_clock::duration pgrep_timeout = PGREP_TIMEOUT;
  std::chrono::steady_clock::duration settle_delay = CLEANUP_SETTLE_DELAY;
  std::chrono::steady_clock::duration force_stop_timeout = FORCE_STOP_TIMEOUT;
};

boost::asio::awaitable<CleanupReport> cleanup_with(shell::AppHandle app, CleanupOptions options);

}  // namespace vindle::colima
