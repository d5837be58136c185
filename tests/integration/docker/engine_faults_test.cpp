// The engine client against a misbehaving engine, run as the program runs it: many calls at once
// on the shared worker pool.
#include "command_table.hpp"
#include "docker/containers.hpp"
#include "docker/connect.hpp"
#include "docker/system.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "fixtures/docker/support.hpp"
#include "runtime/runtime.hpp"
#include "state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace vindle::docker {
namespace {

using namespace vindle::docker_testing;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// Starts `task` through the program's own spawn: on the multi-threaded pool, as every command runs.
template <class T>
std::future<T> spawn_on_pool(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime::spawn([](asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    p->set_value(co_await std::move(t));
  }(std::move(task), std::move(promise)));
  return future;
}

asio::awaitable<std::string> command_text(std::string_view name) {
  for (const auto& row : docker_commands())
    if (row.name == name) {
      auto out = co_await row.body(nullptr, json::Json::object());
      co_return (out.ok ? "ok " : "rejected ") + out.json;
    }
  co_return "no row";
}

// What the page receives from one followed log, each event as "name payload".
asio::awaitable<std::string> log_events(Connection connection, std::string id) {
  auto app = std::make_shared<RecordingApp>();
  Request request{"GET", "/containers/" + id + "/logs"};
  co_await log_stream_task(app, "logs:" + id, id, std::move(connection), std::move(request),
                           state::STREAMS().register_stream(id));
  std::string out;
  for (const auto& e : app->events()) out += e.event + " " + e.payload + "\n";
  co_return out;
}

enum class Transport { unix_socket, tcp };

class EngineOnThePool : public ::testing::TestWithParam<Transport> {
 protected:
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar docker_host{"DOCKER_HOST", std::nullopt};
  std::optional<EnvVar> tcp_host;
  std::unique_ptr<FakeEngine> engine;

  // One engine for the whole test; `handler` picks each connection's script by its request.
  void serve(FakeEngine::Handler handler) {
    if (GetParam() == Transport::tcp) {
      engine = FakeEngine::on_tcp(std::move(handler));
      tcp_host.emplace("DOCKER_HOST", "tcp://127.0.0.1:" + std::to_string(engine->port()));
    } else {
      fs::path socket = home.path() / ".colima/default/docker.sock";
      fs::create_directories(socket.parent_path());
      engine = FakeEngine::on_unix(socket.string(), std::move(handler));
    }
  }

  Connection connection(std::chrono::steady_clock::duration head_limit) {
    auto c = connect();
    EXPECT_TRUE(c);
    c->head_limit = head_limit;
    return *c;
  }
};

// Every limit that passes is reported as that limit, however the calls fall on the pool's threads.
TEST_P(EngineOnThePool, TimeOutsAreReportedAsTimeOuts) {
  serve([](const SeenRequest& r) {
    if (r.request_line.find("/system/df") != std::string::npos)
      return Script{{Step{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{"}, Step{"}", 3s}}, true};
    return Script{{}, true};  // accepts and never answers
  });
  struct Case {
    const char* name;
    std::function<asio::awaitable<std::string>(int run)> call;
    std::function<std::string(int run)> expected;
  };
  const std::string df_timed_out =
      R"(rejected {"kind":"Other","message":"Unexpected: docker system df timed out after 10s"})";
  const Case cases[] = {
      {"head never comes",
       [this](int) -> asio::awaitable<std::string> {
         Request version{"GET", "/version"};
         auto r = co_await fetch(connection(1s), std::move(version));
         co_return r ? "ok " + *r : r.error().text;
       },
       [](int) { return "Timeout error"; }},
      // The real limit has a test of its own (FakeEngineTest); here a shorter one, as the row settles it.
      {"df body after its limit",
       [](int) -> asio::awaitable<std::string> {
         auto r = co_await system_df(1s);
         co_return r ? "ok " + to_json(*r) : "rejected " + rejected(r.error()).json;
       },
       [&](int) { return df_timed_out; }},
      {"log stream whose engine stays silent",
       [this](int run) { return log_events(connection(1s), "c0ffee" + std::to_string(run)); },
       [](int run) {
         std::string name = "logs:c0ffee" + std::to_string(run);
         return name + " \"[log stream error] Timeout error\"\n" + name + ":closed null\n";
       }},
  };
  constexpr int RUNS = 10;
  struct Running {
    const Case* c;
    int run;
    std::future<std::string> result;
  };
  std::vector<Running> running;
  auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases)
    for (int i = 0; i < RUNS; ++i) running.push_back({&c, i, spawn_on_pool(c.call(i))});
  for (auto& r : running) {
    SCOPED_TRACE(std::string(r.c->name) + " #" + std::to_string(r.run));
    EXPECT_EQ(r.result.get(), r.c->expected(r.run));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the calls ran one after another";
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineOnThePool, ::testing::Values(Transport::unix_socket, Transport::tcp),
                         [](const auto& p) { return p.param == Transport::tcp ? "tcp" : "unix"; });

// ---- size bounds ---------------------------------------------------------------------------------

// Resident memory now and at its peak since the last reset, in MiB.
long status_mib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size() + 1)) / 1024;
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A sanitizer's shadow memory and quarantine would be counted too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEASURES_MEMORY = false;
#else
constexpr bool MEASURES_MEMORY = true;
#endif

class EngineAnswerBounds : public ::testing::Test {
 protected:
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar docker_host{"DOCKER_HOST", std::nullopt};
  std::unique_ptr<FakeEngine> engine;
  // The script of the next connection: the fault first, then the engine comes to its senses.
  std::atomic<int> connections{0};

  void serve_fault_then(Script fault, Script good) {
    engine.reset();
    connections = 0;
    fs::path socket = home.path() / ".colima/default/docker.sock";
    fs::create_directories(socket.parent_path());
    engine = FakeEngine::on_unix(socket.string(),
                                 [this, fault, good](const SeenRequest&) { return connections++ == 0 ? fault : good; });
  }

  // Runs `call` on the pool while the fault is served; the peak it took, and what it gave back.
  template <class T>
  T measured(asio::awaitable<T> call, long& peak_mib, long& after_mib) {
    reset_peak();
    auto r = spawn_on_pool(std::move(call)).get();
    peak_mib = status_mib("VmHWM:");
    after_mib = status_mib("VmRSS:");
    return r;
  }
};

const std::string MIB(1024 * 1024, 'x');
// A mebibyte of short trailer lines.
std::string trailer_lines() {
  std::string line = "X-Trailer: x\r\n", out;
  while (out.size() < MIB.size()) out += line;
  return out;
}
// Lines the parser can never finish: a chunk's size line whose extension goes on, a trailer line
// that goes on, trailer lines that never end in the blank line.
struct EndlessLine {
  const char* name;
  std::vector<Step> steps;
};
std::vector<EndlessLine> endless_lines(std::string_view first_chunk) {
  const std::string start = chunked_head() + chunk(first_chunk);
  return {
      {"endless chunk extension", {Step{start + "2;x="}, Step{MIB, 0ms, 1 << 20}}},
      {"endless trailer line", {Step{start + "0\r\nX-Trailer: "}, Step{MIB, 0ms, 1 << 20}}},
      {"endless trailer lines", {Step{start + "0\r\n"}, Step{trailer_lines(), 0ms, 1 << 20}}},
  };
}
const std::string LINE_LIMIT = "read body: line limit exceeded";

// An answer is held whole up to its bound of 256 MiB: the peak stays near the bound. What the
// parser holds besides the body is bounded far lower.

TEST_F(EngineAnswerBounds, OversizedAnswersFailAndTheNextCallWorks) {
  struct Case {
    std::string name;
    Script fault;
    std::string error = "read body: body limit exceeded";
  };
  std::vector<Case> cases = {
      {"endless chunked body", {{Step{chunked_head()}, Step{chunk(MIB), 0ms, 1 << 20}}}},
      {"endless body read to the end", {{Step{"HTTP/1.1 200 OK\r\n\r\n"}, Step{MIB, 0ms, 1 << 20}}}},
      {"huge declared length", {{Step{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n[]"}}, true}},
      {"length just over the bound",
       {{Step{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((256 << 20) + 1) + "\r\n\r\n[]"}}, true}},
  };
  for (auto& line : endless_lines("[]")) cases.push_back({line.name, {line.steps}, LINE_LIMIT});
  const long before = status_mib("VmRSS:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_fault_then(c.fault, Script{{Step{http_response(200, "[]")}}});
    long peak = 0, after = 0;
    EXPECT_EQ(measured(command_text("list_containers"), peak, after),
              R"(rejected {"kind":"Docker","message":"Docker API error: )" + c.error + R"("})");
    if (MEASURES_MEMORY) {
      EXPECT_LT(peak - before, 400) << "MiB at the peak";
      EXPECT_LT(after - before, 64) << "MiB kept after the failure";
    }
    EXPECT_EQ(spawn_on_pool(command_text("list_containers")).get(), "ok []");
  }
}

TEST_F(EngineAnswerBounds, StreamItemsOverTheBoundEndTheStream) {
  std::string endless_frame = "\x01\0\0\0\xff\xff\xff\xff"s;
  struct Case {
    const char* name;
    Script fault;
    std::string events;
  };
  const Case cases[] = {
      {"frame declaring 4 GiB",
       {{Step{chunked_head(200, "application/vnd.docker.multiplexed-stream") + chunk(endless_frame)},
         Step{chunk(MIB), 0ms, 1 << 20}}},
       "logs:c1 \"[log stream error] read body: frame limit exceeded\"\nlogs:c1:closed null\n"},
      {"refusal with an endless body",
       {{Step{chunked_head(500)}, Step{chunk(MIB), 0ms, 1 << 20}}},
       "logs:c1 \"[log stream error] read body: body limit exceeded\"\nlogs:c1:closed null\n"},
  };
  const long before = status_mib("VmRSS:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_fault_then(
        c.fault,
        Script{{Step{chunked_head(200, "application/vnd.docker.raw-stream") + chunk("line\n") + last_chunk()}}});
    auto c1 = connect();
    ASSERT_TRUE(c1);
    long peak = 0, after = 0;
    EXPECT_EQ(measured(log_events(*c1, "c1"), peak, after), c.events);
    if (MEASURES_MEMORY) {
      EXPECT_LT(peak - before, 400) << "MiB at the peak";
      EXPECT_LT(after - before, 64) << "MiB kept after the failure";
    }
    EXPECT_EQ(spawn_on_pool(log_events(*connect(), "c1")).get(), "logs:c1 \"line\\n\"\nlogs:c1:closed null\n");
  }
}

// An event stream that never finishes an item or a line: the relay's attempt gives up with its
// warning (the listener then tries again, as after any broken stream), and the next attempt relays.
TEST_F(EngineAnswerBounds, EndlessEventStreamsEndTheAttempt) {
  struct Case {
    std::string name;
    Script fault;
    std::string warning;
    long peak_mib;  // what the item may hold while it is put together, and some
  };
  std::vector<Case> cases = {
      {"unterminated event record",
       {{Step{chunked_head() + chunk(R"({"Type":")")}, Step{chunk(MIB), 0ms, 1 << 20}}},
       "event stream error: read body: record limit exceeded",
       100},
  };
  for (auto& line : endless_lines("\n"))
    cases.push_back({line.name, {line.steps}, "event stream error: " + LINE_LIMIT, 32});
  auto attempt = [](shell::AppHandle a) -> asio::awaitable<int> {
    co_await event_listener_attempt(std::move(a));
    co_return 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_fault_then(c.fault, Script{{Step{chunked_head() +
                                           chunk(R"({"Type":"volume","Action":"create"})"
                                                 "\n") +
                                           last_chunk()}}});
    auto app = std::make_shared<RecordingApp>();
    ::testing::internal::CaptureStdout();
    const long before = status_mib("VmRSS:");
    long peak = 0, after = 0;
    measured(attempt(app), peak, after);
    std::fflush(stdout);
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    EXPECT_TRUE(app->events().empty());
    if (MEASURES_MEMORY) {
      EXPECT_LT(peak - before, c.peak_mib) << "MiB at the peak";
      EXPECT_LT(after - before, 32) << "MiB kept after the failure";
    }
    spawn_on_pool(attempt(app)).get();
    ASSERT_EQ(app->events().size(), 1u);
    EXPECT_EQ(app->events()[0].payload, R"({"Type":"volume","Action":"create"})");
  }
}

}  // namespace
}  // namespace vindle::docker
