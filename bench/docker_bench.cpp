// Engine answers end to end. `list_containers` (connect, request, decode, map, encode the reply)
// against a local fake engine over a Unix socket, beside a bare GET of the same body on the same
// socket: the budget is 1.5 x the bare GET (median). And following a log: demultiplex and emit at
// least 500,000 lines per second.

#include "docker/containers.hpp"
#include "docker/engine_json.hpp"
#include "docker/mod.hpp"
#include "docker/streams.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "fixtures/docker/support.hpp"

#include <benchmark/benchmark.h>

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

struct Engine {
  TempDir home;
  std::unique_ptr<EnvVar> home_var;
  std::unique_ptr<EnvVar> host_var;
  std::unique_ptr<FakeEngine> engine;
  std::size_t body_size = 0;

  explicit Engine(int containers) {
    std::string body = "[";
    for (int i = 0; i < containers; ++i) {
      if (i) body += ',';
      body += container_record(i);
    }
    body += ']';
    body_size = body.size();
    home_var = std::make_unique<EnvVar>("HOME", home.path().string());
    host_var = std::make_unique<EnvVar>("DOCKER_HOST", std::nullopt);
    auto sock = home.path() / ".colima/default/docker.sock";
    std::filesystem::create_directories(sock.parent_path());
    engine = FakeEngine::on_unix(sock.string(), FakeEngine::always(http_response(200, body)));
  }
};

Engine& engine_with(int containers) {
  static std::map<int, std::unique_ptr<Engine>> engines;
  auto& e = engines[containers];
  if (!e) e = std::make_unique<Engine>(containers);
  return *e;
}

void list_containers(benchmark::State& state) {
  auto& e = engine_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = run_sync(docker::list_containers());
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.body_size));
}
BENCHMARK(list_containers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void bare_get(benchmark::State& state) {
  auto& e = engine_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto connection = docker::connect();
    docker::Request request{"GET", "/containers/json",
                            docker::Query().add("all", true).add("size", false).add("filters", "{}")};
    auto body = run_sync(docker::fetch(std::move(*connection), std::move(request)));
    if (!body) state.SkipWithError(body.error().c_str());
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * e.body_size));
}
BENCHMARK(bare_get)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    std::string line = "2024-05-01T12:00:00." + std::to_string(100000000 + i) + "Z GET /api/items/" + std::to_string(i) +
                       " 200 12ms \"Mozilla/5.0\"\n";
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
