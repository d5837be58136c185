// Child processes on the runtime: killed and reaped when dropped, streams collected whole, nothing
// of ours passed on; and the real status fetch against a stand-in engine.
#include "colima/commands.hpp"
#include "colima/mod.hpp"
#include "colima/status.hpp"
#include "commands.hpp"
#include "docker/mod.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "support/colima_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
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
  install_script("hang", "echo $$ >\"$HOME/hang.pid\"\nexec sleep \"$1\"\n");
  auto r = vindle::colima_testing::run(collect((bin / "hang").string(), {"300"}, 300ms));
  EXPECT_EQ(r.end, Collected::End::timed_out);
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(process_exists(read_pid(home / "hang.pid")));

  fs::remove(home / "hang.pid");
  auto a = vindle::colima_testing::run(collect((bin / "hang").string(), {"1"}, 200ms, OnOverrun::abandon));
  EXPECT_EQ(a.end, Collected::End::timed_out);
  int pid = read_pid(home / "hang.pid");
  EXPECT_TRUE(process_exists(pid));  // left to finish by itself
  for (int i = 0; i < 100 && process_exists(pid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_exists(pid));  // and reaped once it did
}

TEST_F(ChildProcess, CollectReadsBothStreamsTogether) {
  // Each stream far beyond a pipe's buffer: reading one after the other would stall.
  install_script("chatty", "head -c 3000000 /dev/zero | tr '\\0' o &\nhead -c 2000000 /dev/zero | tr '\\0' e >&2\nwait\nexit 7\n");
  auto r = vindle::colima_testing::run(collect((bin / "chatty").string(), {}, 20s));
  ASSERT_EQ(r.end, Collected::End::exited);
  EXPECT_EQ(r.status.code(), 7);
  EXPECT_EQ(r.out, std::string(3000000, 'o'));
  EXPECT_EQ(r.err, std::string(2000000, 'e'));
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

// ---- fetch with the real engine ping ----

class RealFetch : public ColimaEnv {
 public:
  void SetUp() override {
    ColimaEnv::SetUp();
    engine_socket = (root / "engine.sock").string();
    engine = vindle::docker_testing::FakeEngine::on_unix(
        engine_socket, vindle::docker_testing::FakeEngine::always(vindle::docker_testing::http_response(200, "OK", "text/plain")));
    ::setenv("FAKE_ENGINE_SOCKET", engine_socket.c_str(), 1);
    install_fixture("colima-stateful");
  }
  void TearDown() override {
    engine.reset();
    ColimaEnv::TearDown();
  }
  colima::ColimaStatus fetch_now() {
    return vindle::colima_testing::run(colima::fetch("default"));
  }
  std::string engine_socket;
  std::unique_ptr<vindle::docker_testing::FakeEngine> engine;
};

TEST_F(RealFetch, StateFollowsTheEngineThatTheSocketReaches) {
  EXPECT_EQ(colima::status_to_json(fetch_now()), R"({"state":"stopped","profile":"default","arch":null,"runtime":null})");

  const vindle::CommandRow* start = nullptr;
  for (const auto& r : vindle::colima_commands())
    if (r.name == "colima_start") start = &r;
  auto app = std::make_shared<vindle::colima_testing::RecordingApp>();
  auto out = vindle::colima_testing::run(start->body(app, json::Json::parse(R"({"args":{"cpu":2,"memory_gib":2,"disk_gib":60}})")));
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(fs::is_symlink(home / ".colima" / "default" / "docker.sock"));
  EXPECT_EQ(app->events().back().payload,
            R"({"state":"running","profile":"default","arch":"aarch64","runtime":"docker"})");

  // The engine decides: colima status says "not running", yet the engine answers.
  vindle::colima_testing::write_file(home / ".colima" / "default" / "state", "stopped\n");
  EXPECT_EQ(colima::status_to_json(fetch_now()), R"({"state":"running","profile":"default","arch":null,"runtime":null})");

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
  auto status = vindle::colima_testing::run(colima::fetch_with("default", [] { return vindle::docker::ping_internal(); },
                                                        colima::FetchLimits{2s, 1s, 1s}));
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
