// What a command's task spends on its arguments before the handler runs: reading the argument text
// and decoding the keys. Budget: under 2 µs for a typical call.

#include "colima/commands.hpp"
#include "json/decode.hpp"
#include "lib_dispatch.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace json = vindle::json;
using json::Json;

void remove_container(benchmark::State& state) {
  const std::string text = R"({"id":"3f4e8a1b2c9d0e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f","force":true})";
  for (auto _ : state) {
    auto args = vindle::parse_args("remove_container", text);
    json::Args a(*args, "remove_container");
    auto id = a.required("id", json::to_string);
    auto force = a.required("force", json::to_bool);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(force);
  }
}
BENCHMARK(remove_container);

void stop_container(benchmark::State& state) {
  const std::string text = R"({"id":"web-1","timeoutSeconds":null})";
  for (auto _ : state) {
    auto args = vindle::parse_args("stop_container", text);
    json::Args a(*args, "stop_container");
    auto id = a.required("id", json::to_string);
    auto timeout = a.optional("timeoutSeconds", json::to_i64);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(timeout);
  }
}
BENCHMARK(stop_container);

void colima_start(benchmark::State& state) {
  const std::string text = R"({"args":{"cpu":4,"memory_gib":8,"disk_gib":100}})";
  for (auto _ : state) {
    auto args = vindle::parse_args("colima_start", text);
    json::Args a(*args, "colima_start");
    auto sizes = a.required("args", vindle::colima::decode_start_args);
    benchmark::DoNotOptimize(sizes);
  }
}
BENCHMARK(colima_start);

// A rejection costs the same order: the text is built only on the failing key.
void colima_start_rejected(benchmark::State& state) {
  const std::string text = R"({"args":[4,8]})";
  for (auto _ : state) {
    auto args = vindle::parse_args("colima_start", text);
    json::Args a(*args, "colima_start");
    auto sizes = a.required("args", vindle::colima::decode_start_args);
    benchmark::DoNotOptimize(sizes);
  }
}
BENCHMARK(colima_start_rejected);

}  // namespace
