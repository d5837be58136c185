#pragma once
// What the colima tests share: a recording application handle, a way to run a coroutine to its
// end, and a private HOME / XDG_CONFIG_HOME / PATH per test.

#include "shell/app.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace vindle::colima_testing {

struct Event {
  std::string name;
  std::string payload;
};

// An application handle that keeps every event it is asked to send.
class RecordingApp final : public shell::App {
 public:
  bool emit(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void exit(int) override {}
  bool show_window(std::string_view) override { return true; }

  std::vector<Event> events() const;
  // The "colima:output" events as "stream|line".
  std::vector<std::string> output_lines() const;
  // The index of the first event named `name`, or -1.
  int index_of(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Runs `task` on the runtime and waits for its result (at most `limit`; a failed wait fails the test).
template <class T>
T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto fut = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish within " << limit.count() << "s";
    std::abort();
  }
  return fut.get();
}

// A private HOME, XDG_CONFIG_HOME and PATH (a bin directory first, then the system's) for one test;
// the binary cache is cleared before and after.
class ColimaEnv : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Copies a program from tests/fixtures into the bin directory under `name`.
  std::filesystem::path install_fixture(const std::string& fixture, const std::string& name = "colima");
  // Writes a shell script into the bin directory.
  std::filesystem::path install_script(const std::string& name, const std::string& body);
  // The argument lists that the stand-ins logged, one per run.
  std::vector<std::vector<std::string>> logged_runs() const;

  std::filesystem::path root, home, config, bin;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
std::filesystem::path fixture_path(const std::string& name);

// The pids of this process's children that still exist (zombies included).
std::vector<int> live_children();

// This process's peak resident memory: reset_peak_memory() starts a new peak at the present size,
// peak_memory_kib() reads it (0 when the system does not say).
bool reset_peak_memory();
std::size_t peak_memory_kib();

}  // namespace vindle::colima_testing
