// Engine answers end to end. `list_containers` (connect, request, decode, map, encode the reply)
// against a local fake engine over a Unix socket, beside a bare GET of the same body on the same
// socket: the budget is 1.5 x the bare GET (median). And following a log: demultiplex and emit at
// least 500,000 lines per second.

#include "docker/containers.hpp"
#include "docker/engine_json.hpp"
#include "docker/connect.hpp"
#include "docker/streams.hpp"
#include "docker/volumes.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "fixtures/docker/support.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <map>

namespace {

using namespace vindle;
using namespace vindle::docker_testing;

// A record the way an engine writes one for a Compose service.
std::string container_record(int i) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", i);
  std::string n = std::to_string(i);
  return std::string(R"({"Id":")") + id + R"(","Names":["/demo-web-)" + n +
         R"("],"Image":"nginx:1.25","ImageID":"sha256:4f2a9c0e7d1b3a5c6e8f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d",)"
         R"("Command":"/docker-entrypoint.sh nginx -g 'daemon off;'","Created":1700000000,"Ports":[)"
         R"({"IP":"0.0.0.0","PrivatePort":80,"PublicPort":8080,"Type":"tcp"},{"IP":"::","PrivatePort":80,"PublicPort":8080,"Type":"tcp"}],)"
         R"("Labels":{"com.docker.compose.config-hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
         R"("com.docker.compose.container-number":"1","com.docker.compose.oneoff":"False","com.docker.compose.project":"demo",)"
         R"("com.docker.compose.project.config_files":"/home/u/demo/compose.yaml","com.docker.compose.project.working_dir":"/home/u/demo",)"
         R"("com.docker.compose.service":"web","com.docker.compose.version":"2.24.5"},"State":"running","Status":"Up 2 hours",)"
         R"("HostConfig":{"NetworkMode":"demo_default"},"NetworkSettings":{"Networks":{"demo_default":{"IPAMConfig":null,)"
         R"("Links":null,"Aliases":null,"NetworkID":"7d1b3a5c6e8f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d4f2a9c0e",)"
         R"("EndpointID":"e8f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d4f2a9c0e7d1b3a5c6","Gateway":"172.18.0.1",)"
         R"("IPAddress":"172.18.0.2","IPPrefixLen":16,"IPv6Gateway":"","GlobalIPv6Address":"","GlobalIPv6PrefixLen":0,)"
         R"("MacAddress":"02:42:ac:12:00:02","DriverOpts":null}}},"Mounts":[{"Type":"volume","Name":"demo_data",)"
         R"("Source":"/var/lib/docker/volumes/demo_data/_data","Destination":"/data","Driver":"local","Mode":"z","RW":true,"Propagation":""}]})";
}

// Serves one fixed answer from memory, one connection at a time, so that the engine's own cost is
// the same small constant for both measurements.
class StaticEngine {
 public:
  StaticEngine(const std::string& path, std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) std::abort();
    thread_ = std::thread([this] {
      char head[8192];
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string seen;
        while (seen.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, head, sizeof head, 0);
          if (n <= 0) break;
          seen.append(head, static_cast<std::size_t>(n));
        }
        std::size_t off = 0;
        while (off < response_.size()) {
          ssize_t n = ::send(c, response_.data() + off, response_.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
    thread_.detach();  // lives as long as the benchmark process
  }

 private:
  int fd_;
  std::string response_;
  std::thread thread_;
};

// One fake engine per list size, each under a home of its own. A benchmark points HOME at its
// engine for as long as it runs: the engines live on side by side, and connect() must find the one
// of the size being measured, not the one made last.
struct Engine {
  TempDir home;
  std::unique_ptr<StaticEngine> engine;
  std::size_t body_size = 0;

  explicit Engine(int containers) {
    std::string body = "[";
    for (int i = 0; i < containers; ++i) {
      if (i) body += ',';
      body += container_record(i);
    }
    body += ']';
    body_size = body.size();
    auto sock = home.path() / ".colima/default/docker.sock";
    std::filesystem::create_directories(sock.parent_path());
    engine = std::make_unique<StaticEngine>(sock.string(), http_response(200, body));
  }
};

Engine& engine_with(int containers) {
  static std::map<int, std::unique_ptr<Engine>> engines;
  auto& e = engines[containers];
  if (!e) e = std::make_unique<Engine>(containers);
  return *e;
}

struct UsingEngine {
  explicit UsingEngine(int containers)
      : engine(engine_with(containers)), home("HOME", engine.home.path().string()), host("DOCKER_HOST", std::nullopt) {}
  Engine& engine;
  EnvVar home;
  EnvVar host;
};

void list_containers(benchmark::State& state) {
  UsingEngine use(static_cast<int>(state.range(0)));
  auto& e = use.engine;
  for (auto _ : state) {
    auto reply = run_sync(docker::list_containers());
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.body_size));
}
BENCHMARK(list_containers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void bare_get(benchmark::State& state) {
  UsingEngine use(static_cast<int>(state.range(0)));
  auto& e = use.engine;
  for (auto _ : state) {
    auto connection = docker::connect();
    docker::Request request{"GET", "/containers/json",
                            docker::Query().add("all", true).add("size", false).add("filters", "{}")};
    auto body = run_sync(docker::fetch(std::move(*connection), std::move(request)));
    if (!body) state.SkipWithError(body.error().text.c_str());
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.body_size));
}
BENCHMARK(bare_get)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoding and the reply's encoding alone, on the same body held in memory.
void list_reply(benchmark::State& state) {
  std::string body = "[";
  for (int i = 0; i < state.range(0); ++i) {
    if (i) body += ',';
    body += container_record(i);
  }
  body += ']';
  for (auto _ : state) {
    auto reply = docker::container_list_reply(body);
    if (!reply) state.SkipWithError(reply.error().text.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(list_reply)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The volume list as the engine answers it for anonymous volumes (names of 64 hex digits), through
// the quick road and, beside it, the full reader alone.
std::string volume_list_body(int count) {
  std::string body = R"({"Volumes":[)";
  for (int i = 0; i < count; ++i) {
    auto name = fmt::format("{:064x}", static_cast<unsigned>(i) * 2654435761u);
    if (i) body += ',';
    body +=
        fmt::format(R"({{"CreatedAt":"2026-12-17T09:00:00Z","Driver":"local","Labels":null,)"
                    R"("Mountpoint":"/var/lib/docker/volumes/{}/_data","Name":"{}","Options":null,"Scope":"local"}})",
                    name, name);
  }
  return body + R"(],"Warnings":null})";
}
void volume_reply(benchmark::State& state) {
  auto body = volume_list_body(static_cast<int>(state.range(0)));
  const bool full = state.range(1) != 0;
  for (auto _ : state) {
    auto reply = full ? docker::volume_list_reply_full(body) : docker::volume_list_reply(body);
    if (!reply) state.SkipWithError(reply.error().text.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(volume_reply)->ArgsProduct({{5000}, {0, 1}})->ArgNames({"volumes", "full"})->Unit(benchmark::kMillisecond);

class CountingApp : public shell::App {
 public:
  bool emit(std::string_view, std::string payload) override {
    count.fetch_add(1, std::memory_order_relaxed);
    bytes += payload.size();
    return true;
  }
  bool emit_to(std::string_view, std::string_view e, std::string p) override { return emit(e, std::move(p)); }
  void exit(int) override {}
  bool show_window(std::string_view) override { return true; }
  std::atomic<std::int64_t> count{0};
  std::size_t bytes = 0;
};

// A followed log as the engine sends it: one frame per line, read in 64 KiB pieces.
void log_demux_emit(benchmark::State& state) {
  std::string body;
  const int lines = 100000;
  for (int i = 0; i < lines; ++i) {
    std::string line = "2024-05-01T12:00:00." + std::to_string(100000000 + i) + "Z GET /api/items/" +
                       std::to_string(i) + " 200 12ms \"Mozilla/5.0\"\n";
    std::string h(8, '\0');
    h[0] = static_cast<char>(i % 7 == 0 ? 2 : 1);
    h[6] = static_cast<char>(line.size() >> 8);
    h[7] = static_cast<char>(line.size() & 0xFF);
    body += h + line;
  }
  auto app = std::make_shared<CountingApp>();
  shell::AppHandle handle = app;
  const std::string event = "logs:4f2a9c0e7d1b3a5c6e8f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d";
  for (auto _ : state) {
    docker::LogDemuxer demux(docker::LogDemuxer::Kind::multiplexed);
    auto send = [&](std::string_view text) { handle->emit(event, docker::quoted(text)); };
    for (std::size_t at = 0; at < body.size(); at += 65536) demux.feed(std::string_view(body).substr(at, 65536), send);
    demux.finish(send);
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * lines, benchmark::Counter::kIsRate);
  if (app->count.load() != static_cast<std::int64_t>(state.iterations()) * lines) state.SkipWithError("lines lost");
}
BENCHMARK(log_demux_emit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
