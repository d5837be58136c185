// Child processes on the runtime: killed and reaped when dropped, streams collected whole, nothing
// of ours passed on; and the real status fetch against a stand-in engine.
#include "colima/commands.hpp"
#include "colima/binary.hpp"
#include "colima/status.hpp"
#include "command_table.hpp"
#include "docker/connect.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "support/colima_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace vindle::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vindle::colima_testing::ColimaEnv;

bool process_exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

int read_pid(const fs::path& p) {
  for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(20ms);
  std::ifstream f(p);
  int pid = 0;
  f >> pid;
  return pid;
}

class ChildProcess : public ColimaEnv {};

TEST_F(ChildProcess, DroppedWhileRunningIsKilledAndReaped) {
  int pid = 0;
  {
    auto child = Child::start(executor(), "/bin/sleep", {"300"}, Output::piped);
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_TRUE(process_exists(pid));
  }
  EXPECT_FALSE(process_exists(pid));  // not even a zombie
}

TEST_F(ChildProcess, CollectTimesOutKillsOrAbandons) {
  // The pid file appears whole (a rename), so a reader never takes a half-written one for pid 0.
  install_script("hang", "echo $$ >\"$HOME/hang.tmp\"\nmv \"$HOME/hang.tmp\" \"$HOME/hang.pid\"\nexec sleep \"$1\"\n");
  auto r = vindle::colima_testing::run(collect((bin / "hang").string(), {"300"}, 1s));
  EXPECT_EQ(r.end, Collected::End::timed_out);
  EXPECT_TRUE(r.out.empty());
  int killed = read_pid(home / "hang.pid");
  EXPECT_GT(killed, 0);
  EXPECT_FALSE(process_exists(killed));

  fs::remove(home / "hang.pid");
  auto a = vindle::colima_testing::run(collect((bin / "hang").string(), {"3"}, 1s, OnOverrun::abandon));
  EXPECT_EQ(a.end, Collected::End::timed_out);
  int pid = read_pid(home / "hang.pid");
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(process_exists(pid));  // left to finish by itself
  for (int i = 0; i < 200 && process_exists(pid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_exists(pid));  // and reaped once it did
}

TEST_F(ChildProcess, CollectReadsBothStreamsTogether) {
  // Each stream far beyond a pipe's buffer: reading one after the other would stall.
  install_script(
      "chatty", "head -c 3000000 /dev/zero | tr '\\0' o &\nhead -c 2000000 /dev/zero | tr '\\0' e >&2\nwait\nexit 7\n");
  auto r = vindle::colima_testing::run(collect((bin / "chatty").string(), {}, 20s));
  ASSERT_EQ(r.end, Collected::End::exited);
  EXPECT_EQ(r.status.code(), 7);
  EXPECT_EQ(r.out, std::string(3000000, 'o'));
  EXPECT_EQ(r.err, std::string(2000000, 'e'));
  // With a bound, the rest is read and dropped: the child never waits on a full pipe.
  auto kept = vindle::colima_testing::run(collect((bin / "chatty").string(), {}, 20s, OnOverrun::kill, 1000));
  ASSERT_EQ(kept.end, Collected::End::exited);
  EXPECT_EQ(kept.status.code(), 7);
  EXPECT_EQ(kept.out, std::string(1000, 'o'));
  EXPECT_EQ(kept.err, std::string(1000, 'e'));
}

TEST_F(ChildProcess, SpawnFailures) {
  auto missing = vindle::colima_testing::run(collect((root / "missing").string(), {}, 5s));
  EXPECT_EQ(missing.end, Collected::End::spawn_failed);
  EXPECT_EQ(error_text(missing.error), "No such file or directory");
  auto ran = vindle::colima_testing::run(run_inherited((root / "missing").string(), {}));
  EXPECT_FALSE(ran);
}

TEST_F(ChildProcess, OnlyTheStandardDescriptorsArePassedOn) {
  int leak = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leak, 0);
  auto r = vindle::colima_testing::run(collect("/bin/ls", {"/proc/self/fd"}, 10s));
  ::close(leak);
  ASSERT_EQ(r.end, Collected::End::exited);
  // 0, 1, 2 and the directory that ls itself reads.
  EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST_F(ChildProcess, FindInPathWantsAnExecutableRegularFile) {
  fs::create_directories(root / "a" / "colima");  // a directory of that name
  fs::create_directories(root / "b");
  vindle::colima_testing::write_file(root / "b" / "colima", "x");  // not executable
  auto good = install_script("colima", "exit 0\n");
  ::setenv("PATH", ((root / "a").string() + ":" + (root / "b").string() + ":" + bin.string()).c_str(), 1);
  EXPECT_EQ(find_in_path("colima"), good.string());
  ::setenv("PATH", (root / "a").c_str(), 1);
  EXPECT_EQ(find_in_path("colima"), std::nullopt);
}

// Alive: there, and not a zombie waiting for a parent that has gone.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool gone_soon(int pid) {
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(20ms);
  return !alive(pid);
}

TEST_F(ChildProcess, EveryKillEndsWhatTheChildStarted) {
  // A stand-in colima that starts a helper and then hangs, or ends while the helper holds its pipes.
  install_script("colima",
                 "sleep 300 &\necho $! >\"$HOME/helper.pid\"\n[ \"$1\" = leave ] && exit 0\nexec sleep 300\n");
  const std::string colima = (bin / "colima").string();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"status fetch past its limit",
       [] {
         auto st = vindle::colima_testing::run(colima::fetch_with(
             "default", []() -> boost::asio::awaitable<bool> { co_return false; }, colima::FetchLimits{2s, 1s, 1s}));
         EXPECT_EQ(st.state, colima::ColimaState::unknown);
       }},
      {"streaming run past its limit",
       [] {
         auto r = vindle::colima_testing::run(colima::run_streaming_with(nullptr, {"start"}, 1s, 1s));
         ASSERT_FALSE(r);
         EXPECT_TRUE(r.error().is<AppError::ColimaTimeout>());
       }},
      {"collected run whose helper holds the pipes past the limit",
       [&] { EXPECT_EQ(vindle::colima_testing::run(collect(colima, {"leave"}, 1s)).end, Collected::End::timed_out); }},
      {"dropped handle",
       [&] {
         auto child = Child::start(executor(), colima, {}, Output::piped);
         ASSERT_TRUE(child);
         read_pid(home / "helper.pid");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home / "helper.pid");
    c.run();
    int helper = read_pid(home / "helper.pid");
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(gone_soon(helper)) << "helper " << helper << " outlived the run";
  }
}

TEST_F(ChildProcess, StartsWithDefaultSignalsAndNoneBlocked) {
  // As in the program: SIGPIPE ignored; and a blocked signal on the thread that starts the child.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto child = Child::start(executor(), "/bin/grep", {"-E", "^(SigBlk|SigIgn)", "/proc/self/status"}, Output::piped);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(child);
  auto from_thread = [&]() -> boost::asio::awaitable<std::string> {
    auto out = child->take_stdout();
    std::string text;
    std::array<char, 512> buf;
    while (auto n = co_await out->read_some(buf)) {
      if (*n == 0) break;
      text.append(buf.data(), *n);
    }
    co_await child->wait();
    co_return text;
  };
  // The masks as hexadecimal numbers; glibc's posix_spawn itself leaves its two reserved signals
  // (32, 33: bits 31 and 32) ignored, which no program is meant to use.
  auto masks = [](const std::string& text) {
    std::istringstream in(text);
    std::string key, blocked, ignored;
    in >> key >> blocked >> key >> ignored;
    const unsigned long long reserved = 0x180000000ull;
    return std::pair{std::stoull(blocked, nullptr, 16), std::stoull(ignored, nullptr, 16) & ~reserved};
  };
  std::string seen = vindle::colima_testing::run(from_thread());
  EXPECT_EQ(masks(seen), (std::pair{0ull, 0ull})) << seen;

  // And the pool's own workers, where the program's runs start.
  auto pooled = vindle::colima_testing::run(collect("/bin/grep", {"-E", "^(SigBlk|SigIgn)", "/proc/self/status"}, 10s));
  std::signal(SIGPIPE, old_pipe);
  EXPECT_EQ(masks(pooled.out), (std::pair{0ull, 0ull})) << pooled.out;

  // Its own process group.
  // (cut inherits the shell's group; field 5 of its stat line is the group's id.)
  auto group = vindle::colima_testing::run(collect("/bin/sh", {"-c", "echo $$; cut -d' ' -f5 /proc/self/stat"}, 10s));
  std::istringstream ids(group.out);
  int pid = 0, pgid = 0;
  ids >> pid >> pgid;
  EXPECT_EQ(pid, pgid) << group.out;
  EXPECT_NE(pgid, ::getpgrp());
}

// ---- fetch with the real engine ping ----

class RealFetch : public ColimaEnv {
 public:
  void SetUp() override {
    ColimaEnv::SetUp();
    engine_socket = (root / "engine.sock").string();
    engine = vindle::docker_testing::FakeEngine::on_unix(
        engine_socket,
        vindle::docker_testing::FakeEngine::always(vindle::docker_testing::http_response(200, "OK", "text/plain")));
    ::setenv("FAKE_ENGINE_SOCKET", engine_socket.c_str(), 1);
    install_fixture("colima-stateful");
  }
  void TearDown() override {
    engine.reset();
    ColimaEnv::TearDown();
  }
  colima::ColimaStatus fetch_now() { return vindle::colima_testing::run(colima::fetch("default")); }
  std::string engine_socket;
  std::unique_ptr<vindle::docker_testing::FakeEngine> engine;
};

TEST_F(RealFetch, StateFollowsTheEngineThatTheSocketReaches) {
  EXPECT_EQ(colima::status_to_json(fetch_now()),
            R"({"state":"stopped","profile":"default","arch":null,"runtime":null})");

  const vindle::CommandRow* start = nullptr;
  for (const auto& r : vindle::colima_commands())
    if (r.name == "colima_start") start = &r;
  auto app = std::make_shared<vindle::colima_testing::RecordingApp>();
  auto out = vindle::colima_testing::run(
      start->body(app, json::Json::parse(R"({"args":{"cpu":2,"memory_gib":2,"disk_gib":60}})")));
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(fs::is_symlink(home / ".colima" / "default" / "docker.sock"));
  EXPECT_EQ(app->events().back().payload,
            R"({"state":"running","profile":"default","arch":"aarch64","runtime":"docker"})");

  // The engine decides: colima status says "not running", yet the engine answers.
  vindle::colima_testing::write_file(home / ".colima" / "default" / "state", "stopped\n");
  EXPECT_EQ(colima::status_to_json(fetch_now()),
            R"({"state":"running","profile":"default","arch":null,"runtime":null})");

  // DOCKER_HOST wins over the socket under ~/.colima.
  fs::remove(home / ".colima" / "default" / "docker.sock");
  EXPECT_EQ(fetch_now().state, colima::ColimaState::stopped);
  ::setenv("DOCKER_HOST", ("unix://" + engine_socket).c_str(), 1);
  EXPECT_EQ(fetch_now().state, colima::ColimaState::running);
}

TEST_F(RealFetch, StatusTimeOutIsLoggedOnce) {
  install_fixture("colima-scripted");
  ::setenv("FAKE_COLIMA_MODE", "sleep", 1);
  ::testing::internal::CaptureStdout();
  auto status = vindle::colima_testing::run(colima::fetch_with(
      "default", [] { return vindle::docker::ping_internal(); }, colima::FetchLimits{2s, 1s, 1s}));
  std::fflush(stdout);
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status.state, colima::ColimaState::unknown);
  auto at = logged.find("colima status timed out — daemon may be wedged");
  ASSERT_NE(at, std::string::npos) << logged;
  EXPECT_EQ(logged.find("colima status timed out", at + 1), std::string::npos);
  EXPECT_NE(logged.find("colima_vindle_lib::colima::status"), std::string::npos) << logged;
  EXPECT_NE(logged.find("profile"), std::string::npos);
  EXPECT_NE(logged.find("default"), std::string::npos);
  EXPECT_NE(logged.find("seconds"), std::string::npos);
}

}  // namespace
}  // namespace vindle::runtime
