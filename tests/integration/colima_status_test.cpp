// The status fetch against stand-in `colima status` programs and stand-in engine probes.
#include "colima/binary.hpp"
#include "colima/status.hpp"
#include "runtime/runtime.hpp"
#include "support/colima_support.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vindle::colima {
namespace {

using namespace std::chrono_literals;
using colima_testing::ColimaEnv;
using std::nullopt;

// Counts every run of a probe made by answers or silent_for; atomic so increments from probe
// coroutines are not data races. NotInstalledMakesNoPingAndNoProcess resets it and expects it to
// stay 0.
std::atomic<int> PROBES{0};
// A probe that reports `alive` at once; the flag is captured by value, so each returned probe
// keeps its own answer.
EngineProbe answers(bool alive) {
  return [alive]() -> boost::asio::awaitable<bool> {
    ++PROBES;
    co_return alive;
  };
}
// A probe that answers true only after sleeping `d`. With 5s against the 4s bound in
// SlowPingCountsAsSilent, the true answer comes too late to count, and the fetch must decide from
// `colima status` alone.
EngineProbe silent_for(std::chrono::milliseconds d) {
  return [d]() -> boost::asio::awaitable<bool> {
    ++PROBES;
    co_await runtime::sleep_for(d);
    co_return true;
  };
}

// One table row: `engine` is what the probe answers, and `expected` is the whole status the fetch
// must return.
struct Case {
  const char* name;
  bool engine;
  const char* script;  // the body of the stand-in `colima`
  ColimaStatus expected;
};

// The helpers called unqualified below, such as install_script, install_fixture and logged_runs,
// come from ColimaEnv.
class StatusFetch : public ColimaEnv {};

TEST_F(StatusFetch, EngineAndColimaStatusTogether) {
  // If the engine answers, the state is running and details come only from the error stream, even
  // when status fails. If it is silent, exit 0 means running; "not running" in lowercase, also
  // inside "not yet running", means stopped, even when the script is killed by a signal; any other
  // text means unknown. Invalid bytes become U+FFFD, and 100 MiB of output does not change the
  // result.
  const Case cases[] = {
      {"engine answers, status fails but names the arch",
       true,
       "echo 'arch: aarch64' >&2; exit 1",
       {ColimaState::running, "default", "aarch64", nullopt}},
      {"engine answers, arch only on the output stream",
       true,
       "echo 'arch: aarch64'; exit 0",
       {ColimaState::running, "default", nullopt, nullopt}},
      {"engine answers, both details",
       true,
       "printf 'msg=\"arch: x86_64\"\\r\\nmsg=\"runtime: containerd\"\\r\\n' >&2",
       {ColimaState::running, "default", "x86_64", "containerd"}},
      {"engine silent, not running",
       false,
       "echo 'level=fatal msg=\"colima is not running\"' >&2; exit 1",
       {ColimaState::stopped, "default", nullopt, nullopt}},
      {"engine silent, not yet running",
       false,
       "echo 'colima is not yet running' >&2; exit 1",
       {ColimaState::stopped, "default", nullopt, nullopt}},
      {"engine silent, neither text",
       false,
       "echo 'something else' >&2; exit 1",
       {ColimaState::unknown, "default", nullopt, nullopt}},
      {"engine silent, case matters",
       false,
       "echo 'Not Running' >&2; exit 1",
       {ColimaState::unknown, "default", nullopt, nullopt}},
      {"engine silent, not running but killed by a signal",
       false,
       "echo 'not running' >&2; kill -9 $$",
       {ColimaState::stopped, "default", nullopt, nullopt}},
      {"engine silent, success and empty error stream",
       false,
       "exit 0",
       {ColimaState::running, "default", nullopt, nullopt}},
      {"engine silent, success with details",
       false,
       "echo 'arch: aarch64' >&2; echo 'runtime: docker' >&2",
       {ColimaState::running, "default", "aarch64", "docker"}},
      {"invalid UTF-8 is still searched",
       false,
       "printf 'arch: \\377x\\nnot running\\n' >&2; exit 1",
       {ColimaState::stopped, "default", nullopt, nullopt}},
      {"invalid UTF-8 in a detail",
       false,
       "printf 'arch: \\377x\\n' >&2",
       {ColimaState::running, "default", "\xEF\xBF\xBDx", nullopt}},
      {"100 MiB after the details",
       false,
       "echo 'arch: aarch64' >&2; echo 'runtime: docker' >&2; head -c 104857600 /dev/zero >&2; echo more",
       {ColimaState::running, "default", "aarch64", "docker"}},
      {"100 MiB on the output stream",
       true,
       "echo 'arch: aarch64' >&2; head -c 104857600 /dev/zero",
       {ColimaState::running, "default", "aarch64", nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The appended newline ends the script's last command line.
    install_script("colima", std::string(c.script) + "\n");
    invalidate_binary_cache();
    // If the peak cannot be reset, `measured` is false and the memory bound below is skipped for
    // this row.
    const bool measured = colima_testing::reset_peak_memory();
    const std::size_t before = colima_testing::peak_memory_kib();
    auto got = colima_testing::run(fetch_with("default", answers(c.engine), FetchLimits{}));
    // Comparing the JSON forms checks all four fields at once and prints a readable difference on
    // failure.
    EXPECT_EQ(status_to_json(got), status_to_json(c.expected));
    // Whatever `colima status` writes, a few MiB of it are kept (the bound leaves room for a sanitizer's
    // shadow memory; the output itself is 100 MiB).
    if (measured) { EXPECT_LT(colima_testing::peak_memory_kib() - before, 32u * 1024) << "KiB over the start"; }
  }
}

// The colima-scripted fixture logs the arguments of each run; exactly one run is expected, and the
// profile goes after --profile.
TEST_F(StatusFetch, ArgumentsAreStatusProfileName) {
  install_fixture("colima-scripted");
  colima_testing::run(fetch_with("work", answers(false), FetchLimits{}));
  EXPECT_EQ(logged_runs(), (std::vector<std::vector<std::string>>{{"status", "--profile", "work"}}));
}

// No colima is installed here, so the result is not_installed and PROBES stays 0: the probe is not
// called when the binary is missing.
TEST_F(StatusFetch, NotInstalledMakesNoPingAndNoProcess) {
  PROBES = 0;
  auto got = colima_testing::run(fetch_with("default", answers(true), FetchLimits{}));
  EXPECT_EQ(status_to_json(got), R"({"state":"not_installed","profile":"default","arch":null,"runtime":null})");
  EXPECT_EQ(PROBES, 0);
}

TEST_F(StatusFetch, SlowPingCountsAsSilent) {
  install_script("colima", "echo 'not running' >&2; exit 1\n");
  auto t0 = std::chrono::steady_clock::now();
  // The probe sleeps 5s, longer than the 4s bound below, so the fetch must stop waiting on it
  // under one of its limits and fall back on the script's "not running".
  auto got = colima_testing::run(fetch_with("default", silent_for(5s), FetchLimits{300ms, 3s, 15s}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_EQ(got.state, ColimaState::stopped);
}

// The fixture sleeps, and its error stream is set to carry an arch. With the engine answering, the
// state stays running. With the engine silent, it becomes unknown. In both cases arch stays null.
TEST_F(StatusFetch, HungStatusIsKilledAtItsLimit) {
  install_fixture("colima-scripted");
  ::setenv("FAKE_COLIMA_MODE", "sleep", 1);
  ::setenv("FAKE_COLIMA_STDERR", "arch: aarch64\\n", 1);
  struct Limit {
    const char* name;
    bool engine;
    ColimaState state;
  };
  for (const Limit& l : {Limit{"engine answers: enrich limit", true, ColimaState::running},
                         Limit{"engine silent: status limit", false, ColimaState::unknown}}) {
    SCOPED_TRACE(l.name);
    auto t0 = std::chrono::steady_clock::now();
    auto got = colima_testing::run(fetch_with("default", answers(l.engine), FetchLimits{2s, 1s, 1s}));
    auto took = std::chrono::steady_clock::now() - t0;
    // 900ms rather than 1s leaves slack for timer rounding below the 1s limits.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(status_to_json(got), status_to_json({l.state, "default", nullopt, nullopt}));
  }
  // The killed children are gone (the suite checks that no child is left).
}

}  // namespace
}  // namespace vindle::colima
