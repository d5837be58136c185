// run_streaming relaying a child that writes 200,000 short lines as fast as it can, to an
// application handle that only counts what it is sent.
#include "colima/commands.hpp"
#include "colima/binary.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
constexpr long kLines = 200000;

class CountingApp final : public vindle::shell::App {
 public:
  std::atomic<long> events{0};
  bool emit(std::string_view, std::string) override {
    events.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool emit_to(std::string_view, std::string_view, std::string) override { return true; }
  void exit(int) override {}
  bool show_window(std::string_view) override { return false; }
};

// A private HOME and configuration directory, and a stand-in colima first on PATH.
struct Scene {
  fs::path root;
  Scene() {
    std::string tmpl = (fs::temp_directory_path() / "vindle-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "colima")
        << "#!/bin/sh\nyes 'INFO[0001] line of colima output' | head -n " << kLines << "\n";
    fs::permissions(root / "bin" / "colima", fs::perms::owner_all);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("PATH", ((root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    vindle::colima::invalidate_binary_cache();
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_RunStreaming200kLines(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    auto app = std::make_shared<CountingApp>();
    auto fut = boost::asio::co_spawn(vindle::runtime::executor(), vindle::colima::run_streaming(app, {"start"}),
                                     boost::asio::use_future);
    auto r = fut.get();
    // The lines, the opening line and "✓ done".
    if (!r || app->events != kLines + 2) state.SkipWithError("the run did not relay every line");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RunStreaming200kLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
