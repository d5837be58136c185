#pragma once
// Running `colima` with its output streamed to the page, the four lifecycle commands and the
// clean-up of stale processes.

#include "error.hpp"
#include "json/decode.hpp"
#include "shell/app.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::colima {

inline constexpr std::chrono::seconds STREAMING_TIMEOUT{300};
// How long the readers may go on after the process has ended or been killed: a process that
// `colima` started can hold a pipe open after `colima` itself is gone.
inline constexpr std::chrono::seconds READER_GRACE{2};

// The longest line relayed as one: a longer one is sent as several, in order, none of it dropped.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

inline constexpr std::chrono::seconds PGREP_TIMEOUT{3};
inline constexpr std::chrono::milliseconds CLEANUP_SETTLE_DELAY{500};
inline constexpr std::chrono::seconds FORCE_STOP_TIMEOUT{15};
inline constexpr std::string_view STALE_PROCESS_PATTERNS[] = {
    "^/usr/local/bin/colima", "^/usr/bin/colima", "^/usr/local/bin/limactl", "^/usr/bin/limactl", "^qemu-system-"};

// {"stream":..,"line":..}
std::string output_chunk_json(std::string_view stream, std::string_view line);

// Sends one line on "colima:output"; a failed send is dropped.
void emit(const shell::AppHandle& app, std::string_view stream, std::string_view line);

// Runs `colima` with `args`, relaying both streams line by line, under STREAMING_TIMEOUT.
boost::asio::awaitable<Result<void>> run_streaming(shell::AppHandle app, std::vector<std::string> args);
// The same with other limits (tests).
boost::asio::awaitable<Result<void>> run_streaming_with(shell::AppHandle app, std::vector<std::string> args,
                                                        std::chrono::steady_clock::duration limit,
                                                        std::chrono::steady_clock::duration grace);

struct StartArgs {
  std::uint32_t cpu = 0;
  std::uint32_t memory_gib = 0;
  std::uint32_t disk_gib = 0;
  bool operator==(const StartArgs&) const = default;
};
struct RestartArgs {
  std::uint32_t cpu = 0;
  std::uint32_t memory_gib = 0;
  bool operator==(const RestartArgs&) const = default;
};

// `args` of the page commands, as an object or an array; errors in the reader's words.
json::Decoded<StartArgs> decode_start_args(const json::Json& v);
json::Decoded<RestartArgs> decode_restart_args(const json::Json& v);

std::vector<std::string> start_command(const StartArgs& a);
std::vector<std::string> stop_command();
std::vector<std::string> restart_command(const RestartArgs& a);
std::vector<std::string> delete_command();

// Each runs its command line and, on success, sends the fetched status on "colima:status".
boost::asio::awaitable<Result<void>> colima_start(shell::AppHandle app, StartArgs args);
boost::asio::awaitable<Result<void>> colima_stop(shell::AppHandle app);
boost::asio::awaitable<Result<void>> colima_restart(shell::AppHandle app, RestartArgs args);
boost::asio::awaitable<Result<void>> colima_delete(shell::AppHandle app);

struct CleanupReport {
  std::vector<std::uint32_t> killed_pids;
  bool state_cleared = false;
};
std::string cleanup_report_json(const CleanupReport& r);

// Kills stale colima, limactl and QEMU processes, then runs `colima stop --force`. Never fails.
boost::asio::awaitable<CleanupReport> cleanup_stale_processes(shell::AppHandle app);

// The pids in `pgrep` output: one decimal number a line (one leading "+" allowed), others skipped.
std::vector<std::uint32_t> parse_pgrep_output(std::string_view text);

// The system's highest pid as `file` gives it (/proc/sys/kernel/pid_max), or FALLBACK_PID_MAX
// where it cannot be read. Only pids from 1 to it reach `kill`: `kill` reads larger numbers as
// negative ones, which name process groups or, as -1, every process of the user.
inline constexpr std::uint32_t FALLBACK_PID_MAX = 4194304;
std::uint32_t read_pid_max(const std::string& file = "/proc/sys/kernel/pid_max");

}  // namespace vindle::colima
