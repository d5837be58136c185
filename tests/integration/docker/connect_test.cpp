// Which engine `connect` picks, with real sockets under a private HOME.
#include "docker/connect.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "fixtures/docker/support.hpp"
#include "runtime/timeout.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vindle::docker {
namespace {

using namespace vindle::docker_testing;
namespace fs = std::filesystem;

// Every engine started with this reply answers each request 200, so pings against it succeed.
const std::string PONG = http_response(200, "OK", "text/plain");

// Each test gets its own temporary HOME, set for the fixture's life, so connect's search under
// ~/.colima only finds sockets the test creates.
class Connect : public ::testing::Test {
 protected:
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};

  // The parent directories are created first, because the fake engine binds the socket at that
  // exact path.
  std::unique_ptr<FakeEngine> engine_at(const fs::path& sock, std::string answer = PONG) {
    fs::create_directories(sock.parent_path());
    return FakeEngine::on_unix(sock.string(), FakeEngine::always(std::move(answer)));
  }
  fs::path profile_sock(const std::string& profile) const { return home.path() / ".colima" / profile / "docker.sock"; }
};

// Turns a connect result into one comparable string: the error message, the Unix socket path, or
// "tcp:" followed by the address.
std::string unix_path(const Result<Connection>& c) {
  if (!c) return "error: " + c.error().message();
  if (auto* u = std::get_if<UnixTransport>(&c->transport)) return u->path;
  return "tcp:" + std::get<TcpTransport>(c->transport).address;
}

// With DOCKER_HOST removed, the default profile's socket is chosen, and a ping sends exactly one
// request, to the versioned /v1.45/_ping.
TEST_F(Connect, DefaultProfileSocketWhenDockerHostUnset) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  auto engine = engine_at(profile_sock("default"));
  EXPECT_EQ(unix_path(connect()), profile_sock("default").string());
  EXPECT_TRUE(run_sync(docker_ping()));
  EXPECT_EQ(engine->request_lines(), std::vector<std::string>{"GET /v1.45/_ping HTTP/1.1"});
}

TEST_F(Connect, DockerHostRows) {
  auto colima = engine_at(profile_sock("default"));
  TempDir other;
  auto elsewhere = engine_at(other.path() / "docker.sock");
  auto tcp = FakeEngine::on_tcp(FakeEngine::always(PONG));
  const std::string port = std::to_string(tcp->port());

  struct Case {
    std::string value;
    std::string expected;  // the chosen transport
    bool pings;
  };
  const Case cases[] = {
      {"unix://" + (other.path() / "docker.sock").string(), (other.path() / "docker.sock").string(), true},
      {"unix://" + (other.path() / "absent.sock").string(), profile_sock("default").string(), true},
      {"tcp://127.0.0.1:" + port, "tcp:127.0.0.1:" + port, true},
      {"http://127.0.0.1:" + port, "tcp:127.0.0.1:" + port, true},
      {"tcp://", "tcp:", false},
      {"", profile_sock("default").string(), true},
      {"https://127.0.0.1:" + port, profile_sock("default").string(), true},
      {"ssh://user@host", profile_sock("default").string(), true},
      {"npipe:////./pipe/docker_engine", profile_sock("default").string(), true},
      {"127.0.0.1:" + port, profile_sock("default").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("DOCKER_HOST=" + c.value);
    // Each EnvVar restores the variable when its iteration ends, so rows do not leak into one
    // another.
    EnvVar dh("DOCKER_HOST", c.value);
    EXPECT_EQ(unix_path(connect()), c.expected);
    EXPECT_EQ(run_sync(docker_ping()), c.pings);
  }
}

// The probe engine closes when its scope ends, leaving a port where nothing listens. connect still
// succeeds and does not fall back to Colima, and the failure only appears on use, as an io error
// saying "Connection refused".
TEST_F(Connect, TcpWhereNothingListensConnectsButNeverPings) {
  int port;
  {
    auto probe = FakeEngine::on_tcp(FakeEngine::always(PONG));
    port = probe->port();
  }
  EnvVar dh("DOCKER_HOST", "tcp://127.0.0.1:" + std::to_string(port));
  auto colima = engine_at(profile_sock("default"));
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_FALSE(run_sync(docker_ping()));
  EXPECT_TRUE(colima->request_lines().empty()) << "the Colima socket must not be tried";
  auto r = run_sync(fetch(*c, Request{"GET", "/_ping"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("Connection refused"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().kind, ClientError::Kind::io);
}

// The default profile directory exists without a socket, so the search moves on to the dev
// profile's socket.
TEST_F(Connect, OtherProfileWhenDefaultIsAbsent) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  fs::create_directories(home.path() / ".colima/default");
  auto dev = engine_at(profile_sock("dev"));
  EXPECT_EQ(unix_path(connect()), profile_sock("dev").string());
  EXPECT_TRUE(run_sync(ping_internal()));
}

// Both with no .colima and with only an empty dev directory, the error names the default profile's
// socket.
TEST_F(Connect, NothingFoundNamesTheDefaultSocket) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  for (bool with_dir : {false, true}) {
    SCOPED_TRACE(with_dir ? "empty .colima" : "no .colima");
    if (with_dir) fs::create_directories(home.path() / ".colima/dev");
    auto c = connect();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(),
              "Colima socket not found at " + profile_sock("default").string() + ". Is Colima running?");
    EXPECT_FALSE(run_sync(ping_internal()));
  }
}

// A regular file and then a directory at the socket path both pass connect, which does not check
// the file type; only the ping fails.
TEST_F(Connect, SocketThatIsNoSocketPassesConnectThenFails) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  fs::create_directories(profile_sock("default").parent_path());
  std::ofstream(profile_sock("default")) << "x";
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_FALSE(run_sync(ping_internal()));
  fs::remove(profile_sock("default"));
  fs::create_directories(profile_sock("default"));
  EXPECT_TRUE(connect());
  EXPECT_FALSE(run_sync(ping_internal()));
}

// The engine is gone but its socket file remains. symlink_status confirms the file exists without
// following links, and use then gives "Connection refused".
TEST_F(Connect, StaleSocketOfAStoppedEngine) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  { auto gone = engine_at(profile_sock("default")); }  // the file stays, nobody listens
  ASSERT_TRUE(fs::exists(fs::symlink_status(profile_sock("default"))));
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_FALSE(run_sync(ping_internal()));
  auto r = run_sync(fetch(*c, Request{"GET", "/version"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("Connection refused"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().kind, ClientError::Kind::io);
}

// Removing the socket after connect makes the later fetch fail with "Socket not found" and the
// path, as an io error.
TEST_F(Connect, SocketVanishedAfterConnect) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  auto engine = engine_at(profile_sock("default"));
  auto c = connect();
  ASSERT_TRUE(c);
  fs::remove(profile_sock("default"));
  auto r = run_sync(fetch(*c, Request{"GET", "/_ping"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Socket not found: " + profile_sock("default").string());
  EXPECT_EQ(r.error().kind, ClientError::Kind::io);
}

// A profile directory whose name holds byte 0xff makes connect fail with InvalidPath, and the
// message escapes the byte as \xff.
TEST_F(Connect, PathThatIsNotUtf8) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  auto engine = engine_at(home.path() / ".colima" / "d\xff" / "docker.sock");
  auto c = connect();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is<AppError::InvalidPath>());
  EXPECT_EQ(c.error().message(), "Invalid path: \"" + (home.path() / ".colima").string() + "/d\\xff/docker.sock\"");
}

// A DOCKER_HOST holding a non-UTF-8 byte is ignored, and the default profile socket is chosen even
// though the named socket exists.
TEST_F(Connect, DockerHostNotUtf8IsIgnored) {
  TempDir other;
  auto elsewhere = engine_at(other.path() / "s\xfe.sock");
  auto colima = engine_at(profile_sock("default"));
  EnvVar dh("DOCKER_HOST", "unix://" + (other.path() / "s\xfe.sock").string());
  EXPECT_EQ(unix_path(connect()), profile_sock("default").string());
}

// The engine accepts and never answers. The 500ms with_timeout is what ends the ping, and the 5s
// bound only checks that it ended promptly.
TEST_F(Connect, EngineThatNeverAnswersIsBoundByTheCallersLimit) {
  EnvVar dh("DOCKER_HOST", std::nullopt);
  fs::create_directories(profile_sock("default").parent_path());
  auto silent = FakeEngine::on_unix(profile_sock("default").string(), [](const SeenRequest&) {
    return Script{{}, true};
  });
  auto start = std::chrono::steady_clock::now();
  auto r = run_sync(runtime::with_timeout(ping_internal(), std::chrono::milliseconds(500)));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.has_value());
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vindle::docker
