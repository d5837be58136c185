// The clean-up of stale processes: real pgrep and kill on a sleeper of our own, stand-ins for the rest.
#include "colima/cleanup_options.hpp"
#include "colima/commands.hpp"
#include "colima/binary.hpp"
#include "colima/settings.hpp"
#include "command_table.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "support/colima_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace vindle::colima {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using colima_testing::ColimaEnv;
using colima_testing::RecordingApp;
using V = std::vector<std::string>;

class Cleanup : public ColimaEnv {
 protected:
  CleanupOptions quick() {
    CleanupOptions o;
    o.settle_delay = 10ms;
    return o;
  }
};

// A copy of sleep runs from root/stale/colima with argument 300, so its command line begins with
// that private absolute path and the first pattern matches it. The second pattern names a path
// that holds nothing and must match no process.
TEST_F(Cleanup, RealPgrepAndKillEndAMatchingSleeper) {
  // A copy of sleep whose command line starts with a private absolute path, as a stale colima's would.
  fs::create_directories(root / "stale");
  fs::path sleeper = root / "stale" / "colima";
  fs::copy_file("/bin/sleep", sleeper);
  auto child = runtime::Child::start(runtime::executor(), sleeper.string(), {"300"}, runtime::Output::inherited);
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  install_fixture("colima-stateful");

  auto opt = quick();
  // Each pattern is anchored with ^, so only a process whose command line starts with that exact
  // path matches.
  opt.patterns = {"^" + sleeper.string(), "^" + (root / "nothing-here").string()};
  auto app = std::make_shared<RecordingApp>();
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_FALSE(fs::exists(bin / "pgrep"));
  auto report = colima_testing::run(cleanup_with(app, opt));

  auto ended = colima_testing::run(child->wait());
  ASSERT_TRUE(ended);
  // The sleeper must have ended by SIGKILL, which is what the cleanup's kill -9 sends.
  EXPECT_EQ(ended->signal(), SIGKILL);
  EXPECT_EQ(report.killed_pids, (std::vector<std::uint32_t>{pid}));
  EXPECT_TRUE(report.state_cleared);
  // Lines are "stream|text". The stderr line is whatever the colima-stateful fixture prints during
  // the forced stop, and it is compared as is.
  EXPECT_EQ(
      app->output_lines(),
      (V{"system|$ scanning for stale colima/lima processes", "system|  killed 1 stale process: " + std::to_string(pid),
         "system|$ colima stop --force --profile default (clears state files)",
         "stderr|time=\"2024-01-01T00:00:02Z\" level=info msg=done", "system|✓ state cleared"}));
  // Exactly one colima run is logged, the forced stop for profile default, so nothing else was run
  // through colima.
  EXPECT_EQ(logged_runs(), (std::vector<V>{{"stop", "--force", "--profile", "default"}}));
}

// The pgrep output mixes good pids with junk. "abc", blank lines and the zeros ("0", "000") are
// dropped. 4242 is dropped as own_pid. 95 is given twice ("+95" and " 95 ") but comes out once.
TEST_F(Cleanup, PatternsPidsAndOwnPidThroughStandIns) {
  // pgrep logs its arguments and answers for the first pattern only (0 among the pids: `kill -9 0`
  // would end the program's own process group); kill logs and fails.
  install_script("pgrep",
                 "echo \"$*\" >>\"$HOME/pgrep.log\"\n"
                 "[ \"$2\" = '^/usr/local/bin/colima' ] || exit 1\n"
                 "printf '812\\n+95\\nabc\\n4242\\n0\\n\\n 95 \\n000\\n'\n");
  install_script("kill", "echo \"$*\" >>\"$HOME/kill.log\"\nexit 1\n");
  auto opt = quick();
  opt.own_pid = 4242;
  auto app = std::make_shared<RecordingApp>();
  auto report = colima_testing::run(cleanup_with(app, opt));
  // The default patterns, each queried in its own pgrep -f call and in this order. The query goes
  // on after a pattern that finds nothing.
  EXPECT_EQ(colima_testing::read_file(home / "pgrep.log"),
            "-f ^/usr/local/bin/colima\n-f ^/usr/bin/colima\n-f ^/usr/local/bin/limactl\n-f ^/usr/bin/limactl\n"
            "-f ^qemu-system-\n");
  // One kill -9 per pid, in ascending order, each pid once.
  EXPECT_EQ(colima_testing::read_file(home / "kill.log"), "-9 95\n-9 812\n");
  EXPECT_EQ(report.killed_pids, (std::vector<std::uint32_t>{95, 812}));
  // No colima is installed here, so the forced stop is skipped and the state is not cleared.
  EXPECT_FALSE(report.state_cleared);
  EXPECT_EQ(app->output_lines(),
            (V{"system|$ scanning for stale colima/lima processes", "system|  killed 2 stale processes: 95, 812",
               "system|$ colima stop --force --profile default (clears state files)",
               "system|  colima binary not found — skipping state cleanup"}));
}

// Only a pid from 1 to pid_max may reach kill. Sign prefixes, leading zeros, 0, negatives, values
// above pid_max and values past 32 or 64 bits must all be refused before kill sees them.
TEST_F(Cleanup, OnlyPidsFromOneToPidMaxReachKill) {
  // `kill` reads numbers from 2147483648 up as negative ones: 4294967295 is -1, every process of
  // the user. The stand-in kill only logs what it was given.
  const std::uint32_t pid_max = read_pid_max();
  // The sum is taken in unsigned long long, so "above" stays one past pid_max instead of wrapping
  // round in 32 bits.
  const std::string above = std::to_string(pid_max + 1ull), top = std::to_string(pid_max);
  struct Case {
    std::string pgrep_output;
    std::vector<std::uint32_t> killed;
  };
  // Only the last row passes, and its two pids come back sorted, 1 before pid_max, although pgrep
  // printed pid_max first.
  const Case cases[] = {
      {"4294967295\n", {}},  {"4294967294\n", {}},  {"2147483648\n", {}}, {"2147483647\n", {}},
      {"+4294967295\n", {}}, {"04294967295\n", {}}, {"4294967296\n", {}}, {"18446744073709551615\n", {}},
      {"-1\n", {}},          {"0\n+0\n", {}},       {above + "\n", {}},   {top + "\n1\n", {1, pid_max}},
  };
  install_script("kill", "echo \"$*\" >>\"$HOME/kill.log\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pgrep_output);
    // The log is removed before each case, so it holds only that case's calls. An absent log is
    // compared as the empty string.
    fs::remove(home / "kill.log");
    colima_testing::write_file(root / "pgrep-output", c.pgrep_output);
    // pgrep answers with the case's file only for the first default pattern. Every other pattern
    // exits 1, so each pid is seen once.
    install_script("pgrep",
                   "[ \"$2\" = '^/usr/local/bin/colima' ] || exit 1\ncat " + (root / "pgrep-output").string() + "\n");
    auto opt = quick();
    opt.own_pid = 4242;
    auto report = colima_testing::run(cleanup_with(std::make_shared<RecordingApp>(), opt));
    EXPECT_EQ(report.killed_pids, c.killed);
    std::string log;
    // The expected log has one "-9 pid" line per expected pid, in the order given.
    for (auto pid : c.killed) log += "-9 " + std::to_string(pid) + "\n";
    EXPECT_EQ(fs::exists(home / "kill.log") ? colima_testing::read_file(home / "kill.log") : "", log);
  }
}

// read_pid_max(path) accepts a positive number below 2147483648. An empty file, text, 0, -1,
// 2147483648 and up, or a missing file all give FALLBACK_PID_MAX.
TEST(PidMax, ReadFromTheSystemElseTheKernelsLimit) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"32768\n", 32768},
      {"4194304\n", 4194304},
      {"", FALLBACK_PID_MAX},
      {"abc\n", FALLBACK_PID_MAX},
      {"0\n", FALLBACK_PID_MAX},
      {"-1\n", FALLBACK_PID_MAX},
      {"4294967295\n", FALLBACK_PID_MAX},
      {"2147483648\n", FALLBACK_PID_MAX},
  };
  // The name carries this process's id, so two suites running at once do not share the file.
  const fs::path file = fs::temp_directory_path() / ("vindle-pid-max-" + std::to_string(::getpid()));
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    colima_testing::write_file(file, text);
    EXPECT_EQ(read_pid_max(file.string()), expected);
  }
  fs::remove(file);
  EXPECT_EQ(read_pid_max(file.string()), FALLBACK_PID_MAX);
  // Without an argument the system's own value is read, and it must lie between the kernel's
  // lowest and the fallback.
  const std::uint32_t system = read_pid_max();
  EXPECT_GE(system, 301u);  // the kernel's lowest
  EXPECT_LE(system, FALLBACK_PID_MAX);
}

// The forced stop's output and outcome. On a non-zero exit the error stream is reported first. An
// empty line is kept, a trailing \r is cut, and a last line without a newline still counts. A bad
// byte becomes U+FFFD. Running past the limit, or failing to start, leaves the state uncleared.
TEST_F(Cleanup, ForcedStopOutcomes) {
  struct Case {
    const char* name;
    std::string script;  // body of the stand-in colima; empty: a file that cannot be executed
    V tail;              // the lines after "$ colima stop --force ..."
    bool cleared;
  };
  const Case cases[] = {
      {"non-zero exit: error stream first, then output",
       "printf 'out1\\nout2\\r\\n'; printf 'err1\\n\\nerr2' >&2; exit 1",
       {"stderr|err1", "stderr|", "stderr|err2", "stdout|out1", "stdout|out2",
        "system|  colima stop returned non-zero (may be benign — already stopped)"},
       false},
      {"success", "exit 0", {"system|✓ state cleared"}, true},
      {"invalid UTF-8 replaced", "printf 'bad \\377\\n' >&2", {"stderr|bad \uFFFD", "system|✓ state cleared"}, true},
      {"overrun", "exec sleep 30", {"system|✗ colima stop timed out after 1s — state may still be stale"}, false},
      {"cannot start", "", {"system|✗ colima stop failed: Permission denied"}, false},
  };
  // pgrep finds nothing for any pattern, so every case begins with "no stale processes found" and
  // kills nothing.
  install_script("pgrep", "exit 1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    invalidate_binary_cache();
    if (c.script.empty()) {
      // Found through the settings, which ask only for a regular file.
      colima_testing::write_file(root / "colima-no-x", "#!/bin/sh\nexit 0\n");
      // With read permission only, the settings path is still chosen, since settings ask only for
      // a regular file. Starting it then fails with Permission denied.
      fs::permissions(root / "colima-no-x", fs::perms::owner_read);
      ASSERT_TRUE(write_settings({(root / "colima-no-x").string()}));
    } else {
      install_script("colima", c.script + "\n");
    }
    auto opt = quick();
    // A 1 s limit makes "exec sleep 30" overrun quickly, and the message names that limit as "1s".
    opt.force_stop_timeout = 1s;
    auto app = std::make_shared<RecordingApp>();
    auto report = colima_testing::run(cleanup_with(app, opt));
    V expected{"system|$ scanning for stale colima/lima processes", "system|  no stale processes found",
               "system|$ colima stop --force --profile default (clears state files)"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(app->output_lines(), expected);
    EXPECT_TRUE(report.killed_pids.empty());
    EXPECT_EQ(report.state_cleared, c.cleared);
  }
}

// This runs without quick(), through the table row. The whole call takes at least 3.5 s, which the
// 10 ms pause of quick() could not account for. It still stays under 8 s, and the state is cleared
// after the hang.
TEST_F(Cleanup, OverrunningPgrepIsAbandonedAndTheRowAnswers) {
  // The first pgrep hangs past its limit; the others find nothing. Through the page row, with the
  // real limits and pause.
  install_script("pgrep", "[ \"$2\" = '^/usr/local/bin/colima' ] && exec sleep 4\nexit 1\n");
  install_script("colima", "exit 0\n");
  // The row is looked up by name, and a missing row leaves nullptr for the ASSERT_NE to catch.
  const CommandRow* cleanup = nullptr;
  for (const auto& r : colima_commands())
    if (r.name == "colima_cleanup_stale_processes") cleanup = &r;
  ASSERT_NE(cleanup, nullptr);
  auto app = std::make_shared<RecordingApp>();
  auto t0 = std::chrono::steady_clock::now();
  // An empty argument object takes the defaults. The row answers in JSON with the report's two
  // fields.
  auto out = colima_testing::run(cleanup->body(app, json::Json::object()));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.json, R"({"killed_pids":[],"state_cleared":true})");
  EXPECT_GE(took, 3s + 500ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(app->output_lines().back(), "system|✓ state cleared");
  // The abandoned pgrep ends by itself and is reaped: the suite's check waits for it.
}

}  // namespace
}  // namespace vindle::colima
