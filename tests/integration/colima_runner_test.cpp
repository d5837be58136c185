// The streaming runner and the lifecycle commands against stand-in colima programs.
#include "colima/commands.hpp"
#include "colima/binary.hpp"
#include "colima/settings.hpp"
#include "command_table.hpp"
#include "support/colima_support.hpp"
#include "support/paced_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace vindle::colima {
namespace {

using namespace std::chrono_literals;
using colima_testing::ColimaEnv;
using colima_testing::RecordingApp;
using ::testing::ElementsAreArray;
using V = std::vector<std::string>;

struct RunCase {
  const char* name;
  const char* out;  // printf %b text on the output stream
  const char* err;  // and on the error stream
  // Sent as FAKE_COLIMA_MODE; the cases use "exit" and "signal", and in "signal" mode the run
  // fails with signal 9 even though exit_code is 0.
  const char* mode;
  int exit_code;
  V lines;            // every "colima:output" line, as "stream|line"
  const char* error;  // null for success, else the AppError message
};

class StreamingRun : public ColimaEnv {};

TEST_F(StreamingRun, RelaysLinesAndReportsTheEnd) {
  const RunCase cases[] = {
      {"success with error-stream text",
       "one\\ntwo\\n",
       "warning\\n",
       "exit",
       0,
       {"system|$ colima stop --profile default", "stdout|one", "stdout|two", "stderr|warning", "system|✓ done"},
       nullptr},
      {"CRLF stripped, CR in mid-line kept, partial last line",
       "a\\r\\nprog 10%\\rprog 20%\\nlast",
       "",
       "exit",
       0,
       {"system|$ colima stop --profile default", "stdout|a", "stdout|prog 10%\rprog 20%", "stdout|last",
        "system|✓ done"},
       nullptr},
      {"CR alone at the end of the stream stays",
       "x\\r",
       "",
       "exit",
       0,
       {"system|$ colima stop --profile default", "stdout|x\r", "system|✓ done"},
       nullptr},
      {"empty lines relayed",
       "\\n\\n",
       "",
       "exit",
       0,
       {"system|$ colima stop --profile default", "stdout|", "stdout|", "system|✓ done"},
       nullptr},
      {"last non-blank error line, trimmed, is the message",
       "",
       "first\\n  the reason  \\n\\n \\n",
       "exit",
       1,
       {"system|$ colima stop --profile default", "stderr|first", "stderr|  the reason  ", "stderr|", "stderr| ",
        "system|✗ colima exited: the reason"},
       "Colima error: the reason"},
      {"exit 1 and no error text",
       "",
       "",
       "exit",
       1,
       {"system|$ colima stop --profile default", "system|✗ colima exited: exit exit status: 1"},
       "Colima error: exit exit status: 1"},
      {"killed by signal 9",
       "",
       "",
       "signal",
       0,
       {"system|$ colima stop --profile default", "system|✗ colima exited: exit signal: 9 (SIGKILL)"},
       "Colima error: exit signal: 9 (SIGKILL)"},
      {"invalid UTF-8 replaced, reading goes on",
       "good\\nbad \\0377\\nafter\\n",
       "err \\0303(\\n",
       "exit",
       1,
       {"system|$ colima stop --profile default", "stdout|good", "stdout|bad \uFFFD", "stdout|after",
        "stderr|err \uFFFD(", "system|✗ colima exited: err \uFFFD("},
       "Colima error: err \uFFFD("},
  };
  // Installed once; every case sets all four variables again, so nothing from an earlier case
  // carries over into the next.
  install_fixture("colima-scripted");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("FAKE_COLIMA_STDOUT", c.out, 1);
    ::setenv("FAKE_COLIMA_STDERR", c.err, 1);
    ::setenv("FAKE_COLIMA_MODE", c.mode, 1);
    ::setenv("FAKE_COLIMA_EXIT", std::to_string(c.exit_code).c_str(), 1);
    // A fresh recorder for each case, so output_lines() holds only this run's "stream|line"
    // entries.
    auto app = std::make_shared<RecordingApp>();
    auto r = colima_testing::run(run_streaming(app, stop_command()));
    auto lines = app->output_lines();
    // Lines of the two streams may interleave; each stream's own order and the closing line are fixed.
    std::sort(lines.begin() + 1, lines.end() - 1);
    // The expected list is sorted the same way, which turns the check into a comparison of
    // contents; e.g. "stdout|one", "stdout|two", "stderr|warning" sorts to "stderr|warning" first.
    V expected = c.lines;
    std::sort(expected.begin() + 1, expected.end() - 1);
    EXPECT_THAT(lines, ElementsAreArray(expected));
    // The sort hid the order, so the output-stream lines are checked again here in the order they
    // were relayed; the order of the error-stream lines is not checked.
    V in_order;
    for (const auto& l : app->output_lines())
      if (l.starts_with("stdout|")) in_order.push_back(l);
    V expected_order;
    for (const auto& l : c.lines)
      if (l.starts_with("stdout|")) expected_order.push_back(l);
    EXPECT_EQ(in_order, expected_order);
    // A null error marks a case that must succeed.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      // A failed exit is the plain Colima kind, not a timeout or a missing program.
      EXPECT_TRUE(r.error().is<AppError::Colima>());
    } else {
      EXPECT_TRUE(r);
    }
  }
}

// Each later write ends in `|| exit 9`, so if the reader gave up on a stream after the undecodable
// byte, the write would fail and the run would report failure instead of success.
TEST_F(StreamingRun, WritesAfterABadByteStillArrive) {
  // Each write after the bad line fails if the program stopped reading (SIGPIPE or EPIPE).
  install_script("colima",
                 "printf 'bad \\377\\n'\nprintf 'bad \\376\\n' >&2\nsleep 0.3\n"
                 "echo later || exit 9\necho 'later too' >&2 || exit 9\n");
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, V{"start"}));
  EXPECT_TRUE(r) << r.error().message();
  auto lines = app->output_lines();
  // Six lines: the echoed command, one bad and one later line on each stream, and the closing
  // line.
  ASSERT_EQ(lines.size(), 6u);
  std::sort(lines.begin() + 1, lines.end() - 1);  // the two streams may interleave
  EXPECT_EQ(lines, (V{"system|$ colima start", "stderr|bad \uFFFD", "stderr|later too", "stdout|bad \uFFFD",
                      "stdout|later", "system|✓ done"}));
}

// Without an installed colima the run fails before it echoes anything, so the page receives no
// events at all, not even the "$ colima" line.
TEST_F(StreamingRun, NoColimaSendsNothing) {
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, stop_command()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<AppError::ColimaNotInstalled>());
  EXPECT_TRUE(app->events().empty());
}

// The program is found through the saved settings, so the failure comes from the spawn itself.
TEST_F(StreamingRun, ProgramThatCannotStart) {
  // A regular file that is found through the settings but may not be executed.
  colima_testing::write_file(bin / "not-executable", "#!/bin/sh\nexit 0\n");
  // Only the owner may read it; with no execute bit the spawn fails with EACCES.
  std::filesystem::permissions(bin / "not-executable", std::filesystem::perms::owner_read);
  ASSERT_TRUE(write_settings({(bin / "not-executable").string()}));
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, V{"start", "--profile", "default"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Colima error: spawn colima: Permission denied");
  // The command line is echoed before the spawn, and no closing line follows the failure.
  EXPECT_EQ(app->output_lines(), (V{"system|$ colima start --profile default"}));
}

// The timeout message names only the first argument ('start'), while the echoed line shows the
// whole command.
TEST_F(StreamingRun, TimeOutKillsAndReportsTheLabel) {
  install_fixture("colima-scripted");
  ::setenv("FAKE_COLIMA_STDOUT", "before\\n", 1);
  ::setenv("FAKE_COLIMA_MODE", "sleep", 1);
  auto app = std::make_shared<RecordingApp>();
  auto t0 = std::chrono::steady_clock::now();
  // start_command({1, 2, 3}) adds --cpu 1 --memory 2 --disk 3 after the profile, as the first
  // relayed line shows.
  auto r = colima_testing::run(run_streaming_with(app, start_command({1, 2, 3}), 1s, READER_GRACE));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Colima command 'start' timed out after 1s. Colima may be stuck — try `pkill -9 colima limactl "
            "qemu-system` and restart Colima.");
  EXPECT_EQ(app->output_lines(), (V{"system|$ colima start --profile default --cpu 1 --memory 2 --disk 3",
                                    "stdout|before", "system|✗ colima start timed out after 1s — killed"}));
}

TEST_F(StreamingRun, GrandchildHoldingThePipesDoesNotHoldTheResult) {
  install_fixture("colima-scripted");
  ::setenv("FAKE_COLIMA_STDOUT", "hello\\n", 1);
  ::setenv("FAKE_COLIMA_MODE", "grandchild", 1);
  ::setenv("FAKE_COLIMA_SLEEP", "30", 1);
  auto app = std::make_shared<RecordingApp>();
  auto t0 = std::chrono::steady_clock::now();
  auto r = colima_testing::run(run_streaming_with(app, stop_command(), 60s, 1s));
  auto took = std::chrono::steady_clock::now() - t0;
  // Clean up the grandchild that the stand-in left behind.
  std::ifstream pidfile(home / "grandchild.pid");
  int grandchild = 0;
  pidfile >> grandchild;
  // The guard matters: if the pid file is missing, the read leaves 0, and kill(0, ...) would
  // signal the test's own process group.
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(r);
  // Well under the grandchild's 30s sleep, so the result did not wait for it.
  EXPECT_LT(took, 10s);
  EXPECT_EQ(app->output_lines(), (V{"system|$ colima stop --profile default", "stdout|hello", "system|✓ done"}));
}

TEST_F(StreamingRun, ConcurrentRunsDoNotHoldEachOthersPipes) {
  // A slow start begins while a stop's pipes are open: had its process been handed the stop's pipe
  // ends, the stop's readers would wait for the start's process to end.
  install_script("colima", "if [ \"$1\" = start ]; then exec sleep 4; fi\necho stopped\nsleep 1\n");
  auto app = std::make_shared<RecordingApp>();
  auto t0 = std::chrono::steady_clock::now();
  // A 10s grace would not cut a stalled reader short within 3s, so the stop can finish in time
  // only if its pipes never reached the start's process.
  auto quick = boost::asio::co_spawn(runtime::executor(), run_streaming_with(app, stop_command(), 60s, 10s),
                                     boost::asio::use_future);
  // The pause lets the stop spawn first, so the start begins while the stop's pipes are still
  // open.
  std::this_thread::sleep_for(300ms);
  auto slow_app = std::make_shared<RecordingApp>();
  auto slow = boost::asio::co_spawn(runtime::executor(), run_streaming(slow_app, V{"start"}), boost::asio::use_future);
  EXPECT_TRUE(quick.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(app->output_lines(), (V{"system|$ colima stop --profile default", "stdout|stopped", "system|✓ done"}));
  // Waits for the start as well, so its process does not outlive the test.
  EXPECT_TRUE(slow.get());
}

TEST_F(StreamingRun, ManyLinesArriveInOrderBeforeTheClosingLine) {
  install_script("colima", "i=0\nwhile [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n");
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, V{}));
  ASSERT_TRUE(r);
  auto lines = app->output_lines();
  // 20000 relayed lines plus the echoed command and the closing line.
  ASSERT_EQ(lines.size(), 20002u);
  // With no arguments, the echo still ends with the space after "colima".
  EXPECT_EQ(lines.front(), "system|$ colima ");
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i) + 1], "stdout|line " + std::to_string(i));
  EXPECT_EQ(lines.back(), "system|✓ done");
}

// The 200000-byte case below splits into four pieces, so MAX_LINE_BYTES is at least 50000 and this
// line stays whole; it does go past the read buffer, both in the relayed line and in the error
// message.
TEST_F(StreamingRun, LongLineCrossesTheBuffer) {
  std::string long_line(50000, 'x');
  install_script("colima", "printf '%s\\n' " + long_line + " >&2\nexit 3\n");
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, V{"stop"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Colima error: " + long_line);
  EXPECT_EQ(app->output_lines().at(1), "stderr|" + long_line);
}

// Lines longer than MAX_LINE_BYTES (K) are relayed as pieces of K bytes each, cut so that no UTF-8
// sequence is split and no CR at a cut is misread.
TEST_F(StreamingRun, LinesPastTheLimitArriveCutInOrder) {
  constexpr std::size_t K = MAX_LINE_BYTES;
  struct Case {
    const char* name;
    V parts;     // written one after the other, with a pause between
    V expected;  // the lines relayed, in order
  };
  // Splits total bytes into K-sized pieces with a shorter last one; e.g. total = 2K + 5 gives K,
  // K, 5.
  auto pieces = [](char c, std::size_t total) {
    V out;
    for (std::size_t done = 0; done < total; done += MAX_LINE_BYTES)
      out.emplace_back(std::min(MAX_LINE_BYTES, total - done), c);
    return out;
  };
  auto plus = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::string redraws;  // a progress display that redraws its line until it is done
  // The text grows until it reaches at least 5K bytes; its CRs are not line ends, so only the
  // K-byte cuts break it up.
  for (int i = 0; redraws.size() < 5 * K; ++i) redraws += "pulling " + std::to_string(i % 100) + "%\r";
  V redrawn;
  const std::string whole = redraws + "done";
  // Expected pieces: the redraws followed by "done", cut every K bytes; the "done" arrives in the
  // second write and joins the last piece.
  for (std::size_t at = 0; at < whole.size(); at += K) redrawn.push_back(whole.substr(at, K));
  // At the cut, K-1 'c' bytes followed by é would split é, so the piece ends after K-1 bytes and é
  // starts the next line; the same holds for the four-byte emoji after K-2 bytes.
  const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
  // The CR cases write K bytes and a CR, pause, then send either LF (the CR and LF end one line)
  // or "f" (the CR starts the next piece).
  const Case cases[] = {
      {"a 10 MB line", {std::string(10'000'000, 'x') + "\nafter\n"}, plus(pieces('x', 10'000'000), {"after"})},
      {"a line of exactly the limit, CRLF ended, is one line",
       {std::string(K, 'a') + "\r\nnext\n"},
       {std::string(K, 'a'), "next"}},
      {"one byte over at the end of the stream", {std::string(K + 1, 'b')}, {std::string(K, 'b'), "b"}},
      {"a two-byte sequence at the cut stays whole",
       {std::string(K - 1, 'c') + e_acute + "d\n"},
       {std::string(K - 1, 'c'), e_acute + "d"}},
      {"a four-byte sequence at the cut stays whole",
       {std::string(K - 2, 'c') + emoji + "\n"},
       {std::string(K - 2, 'c'), emoji}},
      {"a CR past the limit waits to see whether it ends the line",
       {std::string(K, 'e') + "\r", "\n"},
       {std::string(K, 'e')}},
      {"a CR past the limit that does not end the line",
       {std::string(K, 'e') + "\r", "f\n"},
       {std::string(K, 'e'), "\rf"}},
      {"a progress display redrawn with CR", {redraws, "done\n"}, redrawn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script;
    // Each part goes to its own file and the script cats them with a 0.3s sleep between, so the
    // parts reach the reader in separate reads.
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      auto part = root / ("part" + std::to_string(i));
      colima_testing::write_file(part, c.parts[i]);
      script += (i ? "sleep 0.3\ncat " : "cat ") + part.string() + "\n";
    }
    install_script("colima", script);
    auto app = std::make_shared<RecordingApp>();
    ASSERT_TRUE(colima_testing::run(run_streaming(app, V{"start"})));
    auto lines = app->output_lines();
    // Two more than expected: the echoed command and the closing line.
    ASSERT_EQ(lines.size(), c.expected.size() + 2);
    EXPECT_EQ(lines.front(), "system|$ colima start");
    EXPECT_EQ(lines.back(), "system|✓ done");
    // Compared one by one: a failure names the line, not ten megabytes of it.
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The length is checked first, 7 being the size of "stdout|", so a mismatch reports a number
      // and not the line itself.
      ASSERT_EQ(lines[i + 1].size(), c.expected[i].size() + 7) << "line " << i;
      ASSERT_TRUE(lines[i + 1] == "stdout|" + c.expected[i]) << "line " << i;
    }
  }
}

// 200000 bytes with no newline make four pieces, three of K bytes and a last one of 200000 - 3K;
// that last piece alone becomes the error message.
TEST_F(StreamingRun, ALongErrorLineEndsInItsLastPiece) {
  install_script("colima", "head -c 200000 /dev/zero | tr '\\0' z >&2\nexit 1\n");
  auto app = std::make_shared<RecordingApp>();
  auto r = colima_testing::run(run_streaming(app, V{"stop"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Colima error: " + std::string(200000 - 3 * MAX_LINE_BYTES, 'z'));
  // The echoed command, four pieces and the closing line.
  EXPECT_EQ(app->output_lines().size(), 6u);
}

// PacedApp holds the events until take() is called, standing in for a page that reads slowly.
TEST_F(StreamingRun, APageThatFallsBehindSlowsTheReadingNotTheMemory) {
  constexpr int kLines = 30000;
  install_script("colima", "seq 1 " + std::to_string(kLines) + "\necho end of errors >&2\n");
  auto app = std::make_shared<testing_support::PacedApp>();
  auto run = boost::asio::co_spawn(runtime::executor(), run_streaming(app, V{"start"}), boost::asio::use_future);

  // The page takes nothing: the readers stop at the backlog's bound, and the run waits with them.
  std::size_t before = 0;
  // Polls for up to 10s until the waiting count has reached MAX_EVENTS and stayed the same for
  // 100ms, meaning the readers have stopped.
  for (int i = 0; i < 100 && (app->waiting() < shell::Backlog::MAX_EVENTS || app->waiting() != before); ++i) {
    before = app->waiting();
    std::this_thread::sleep_for(100ms);
  }
  // One 8 KiB read of short lines may go past the bound.
  const std::size_t bound = shell::Backlog::MAX_EVENTS + 2 * 8192 / 2;
  EXPECT_GE(app->waiting(), shell::Backlog::MAX_EVENTS);
  EXPECT_LE(app->waiting(), bound);
  // With the readers stopped, the run itself cannot finish.
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

  // The page takes a little at a time: everything arrives, in order, and the bound holds throughout.
  while (run.wait_for(1ms) != std::future_status::ready) app->take(300);
  while (app->take(300) > 0) {}
  EXPECT_TRUE(run.get());
  // peak() records the most events ever waiting, so the bound held throughout and not just at the
  // end.
  EXPECT_LE(app->peak(), bound);
  V out, rest;
  for (const auto& e : app->taken()) {
    ASSERT_EQ(e.name, "colima:output");
    auto j = nlohmann::json::parse(e.payload);
    (j["stream"] == "stdout" ? out : rest).push_back(j["line"].get<std::string>());
  }
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], std::to_string(i + 1));
  EXPECT_EQ(rest, (V{"$ colima start", "end of errors", "✓ done"}));
}

// The run's reader grace is only 300ms, far shorter than the time the page needs to take
// everything.
TEST_F(StreamingRun, WhatColimaWroteBeforeItEndedArrivesHoweverSlowThePage) {
  // The run ends with its pipe full and the page behind: the wait for the page is not a reader
  // held up by a helper, and none of those lines may be cut off.
  constexpr int kLines = 30000;
  install_script("colima", "seq 1 " + std::to_string(kLines) + "\n");
  auto app = std::make_shared<testing_support::PacedApp>();
  auto run = boost::asio::co_spawn(runtime::executor(), run_streaming_with(app, V{"start"}, 60s, 300ms),
                                   boost::asio::use_future);
  // Far slower than the reading: the last lines reach the page well after the grace.
  while (run.wait_for(20ms) != std::future_status::ready) app->take(300);
  // Drains what was still waiting once the run had returned.
  while (app->take(300) > 0) {}
  EXPECT_TRUE(run.get());
  V out;
  for (const auto& e : app->taken()) {
    auto j = nlohmann::json::parse(e.payload);
    if (j["stream"] == "stdout") out.push_back(j["line"].get<std::string>());
  }
  // Every line must be there, even those that reach the page long after the 300ms grace.
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], std::to_string(i + 1));
}

// Repeated 200 rounds with 50 waiters each, so a lost or wrongly placed wake-up shows up even if
// it is rare.
TEST(PageRoom, WaitersOnStrandsOfThePoolResumeOnTheirOwnOnceThePageTakesAnEvent) {
  // As the log followers and colima readers wait: each task on a strand of its own on the real
  // pool, the room made on another thread (the shell's main thread), many rounds over.
  constexpr int kRounds = 200, kWaiters = 50;
  for (int round = 0; round < kRounds; ++round) {
    auto backlog = std::make_shared<shell::Backlog>(1, 1u << 20);
    // Fills the backlog so that each room() call below must wait.
    backlog->add(1);
    std::atomic<int> resumed = 0, on_own_strand = 0;
    std::vector<std::future<void>> waits;
    for (int i = 0; i < kWaiters; ++i) {
      auto strand = boost::asio::make_strand(runtime::executor());
      auto wait = [backlog, strand, &resumed, &on_own_strand]() -> boost::asio::awaitable<void> {
        co_await shell::room(backlog);
        // Counts the waiters that resume on their own strand and not just anywhere in the pool.
        if (strand.running_in_this_thread()) ++on_own_strand;
        ++resumed;
      };
      waits.push_back(boost::asio::co_spawn(strand, std::move(wait), boost::asio::use_future));
    }
    // The pause lets the waiters start waiting; none may have gone on yet.
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(resumed.load(), 0) << "a waiter went on while the backlog was full";
    // Room is made from the test thread, off the pool, as the shell's main thread would make it.
    backlog->taken(1);
    for (auto& w : waits) ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(on_own_strand.load(), kWaiters);
  }
}

// ---- the lifecycle commands through their page rows ----

const CommandRow& row(std::string_view name) {
  // Linear search of the command table; a wrong name throws, so a misspelled row fails the test
  // instead of returning a dangling reference.
  for (const auto& r : colima_commands())
    if (r.name == name) return r;
  throw std::runtime_error("no row " + std::string(name));
}

// Parses the argument JSON and runs the row's body to completion on the runtime.
Outcome call(std::string_view name, const shell::AppHandle& app, const char* args) {
  return colima_testing::run(row(name).body(app, json::Json::parse(args)));
}

class LifecycleCommand : public ColimaEnv {};

TEST_F(LifecycleCommand, ExactCommandLinesAndStatusBeforeTheReply) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    V argv;
  };
  const Case cases[] = {
      {"start object",
       "colima_start",
       R"({"args":{"cpu":4,"memory_gib":8,"disk_gib":100}})",
       {"start", "--profile", "default", "--cpu", "4", "--memory", "8", "--disk", "100"}},
      {"start array",
       "colima_start",
       R"({"args":[4,8,100]})",
       {"start", "--profile", "default", "--cpu", "4", "--memory", "8", "--disk", "100"}},
      {"restart ignores disk",
       "colima_restart",
       R"({"args":{"cpu":2,"memory_gib":3,"disk_gib":100}})",
       {"restart", "--profile", "default", "--cpu", "2", "--memory", "3"}},
      {"stop", "colima_stop", "{}", {"stop", "--profile", "default"}},
      {"delete puts --force first", "colima_delete", "{}", {"delete", "--force", "--profile", "default"}},
  };
  install_fixture("colima-stateful");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home / "colima-args.log");
    auto app = std::make_shared<RecordingApp>();
    auto out = call(c.command, app, c.args);
    EXPECT_TRUE(out.ok);
    // A successful lifecycle command replies with null.
    EXPECT_EQ(out.json, "null");
    auto runs = logged_runs();
    ASSERT_EQ(runs.size(), 2u);  // the command, then `colima status`
    EXPECT_EQ(runs[0], c.argv);
    EXPECT_EQ(runs[1], (V{"status", "--profile", "default"}));
    auto events = app->events();
    ASSERT_FALSE(events.empty());
    // Since call() returns only after the body has finished, a colima:status event here was sent
    // before the reply; it also comes after the run's closing "✓ done" line.
    EXPECT_EQ(events.back().name, "colima:status");
    EXPECT_EQ(app->output_lines().back(), "system|✓ done");
  }
}

TEST_F(LifecycleCommand, StatusEventCarriesTheFetchedState) {
  install_fixture("colima-stateful");
  auto app = std::make_shared<RecordingApp>();
  ASSERT_TRUE(call("colima_start", app, R"({"args":[2,2,60]})").ok);
  EXPECT_EQ(app->events().back().payload,
            R"({"state":"running","profile":"default","arch":"aarch64","runtime":"docker"})");
  auto app2 = std::make_shared<RecordingApp>();
  ASSERT_TRUE(call("colima_stop", app2, "{}").ok);
  EXPECT_EQ(app2->events().back().payload, R"({"state":"stopped","profile":"default","arch":null,"runtime":null})");
}

TEST_F(LifecycleCommand, FailedRunRejectsWithoutStatus) {
  install_fixture("colima-scripted");
  ::setenv("FAKE_COLIMA_STDERR", "level=fatal msg=\"error starting vm\"\\n", 1);
  ::setenv("FAKE_COLIMA_EXIT", "1", 1);
  auto app = std::make_shared<RecordingApp>();
  auto out = call("colima_start", app, R"({"args":[2,2,60]})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.json, R"({"kind":"Colima","message":"Colima error: level=fatal msg=\"error starting vm\""})");
  // index_of gives -1 when no event of that name was sent: a failed run fetches no status.
  EXPECT_EQ(app->index_of("colima:status"), -1);
  // Only the failed start was run, with no status run after it.
  EXPECT_EQ(logged_runs().size(), 1u);
}

// Arguments are checked before anything runs: each rejection is a JSON string, and no events, no
// colima run and no settings file follow from it.
TEST_F(LifecycleCommand, BadArgumentsRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;
  };
  const Case cases[] = {
      {"colima_start", "{}",
       "invalid args `args` for command `colima_start`: command colima_start missing required key args"},
      {"colima_start", R"({"args":[4,8]})",
       "invalid args `args` for command `colima_start`: invalid length 2, expected struct StartArgs with 3 elements"},
      {"colima_start", R"({"args":{"cpu":-1,"memory_gib":1,"disk_gib":1}})",
       "invalid args `args` for command `colima_start`: invalid value: integer `-1`, expected u32"},
      {"colima_start", R"({"args":{"cpu":2.5,"memory_gib":1,"disk_gib":1}})",
       "invalid args `args` for command `colima_start`: invalid type: floating point `2.5`, expected u32"},
      {"colima_restart", R"({"args":null})",
       "invalid args `args` for command `colima_restart`: invalid type: null, expected struct RestartArgs"},
      {"update_settings", R"({"settings":{"colima_binary_path":5}})",
       "invalid args `settings` for command `update_settings`: invalid type: integer `5`, expected a string"},
      {"update_settings", "{}",
       "invalid args `settings` for command `update_settings`: command update_settings missing required key settings"},
      {"colima_get_config", R"({"profile":3})",
       "invalid args `profile` for command `colima_get_config`: invalid type: integer `3`, expected a string"},
  };
  install_fixture("colima-stateful");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto app = std::make_shared<RecordingApp>();
    auto out = call(c.command, app, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json, json::Json(c.rejection).dump());
    EXPECT_TRUE(app->events().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(home / "colima-args.log"));
  EXPECT_FALSE(std::filesystem::exists(config / "colima-vindle" / "settings.json"));
}

TEST_F(LifecycleCommand, AllNineRowsAreThere) {
  V names;
  // The rows in table order; the expected list also fixes their count at nine.
  for (const auto& r : colima_commands()) names.emplace_back(r.name);
  EXPECT_EQ(names, (V{"colima_status", "colima_get_config", "colima_start", "colima_stop", "colima_restart",
                      "colima_delete", "colima_cleanup_stale_processes", "get_settings", "update_settings"}));
}

}  // namespace
}  // namespace vindle::colima
