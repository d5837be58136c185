# Google Benchmark targets (-DVINDLE_BENCH=ON). `vindle_add_bench(name source...)` builds one
# benchmark linked against the library and adds it to `vindle_benches`. Run one directly, e.g.
# `build/bench_json_decode --benchmark_repetitions=10 --benchmark_report_aggregates_only=true`.
include_guard(GLOBAL)

if(VINDLE_BENCH)
  find_package(benchmark REQUIRED)
  if(NOT TARGET vindle_benches)
    add_custom_target(vindle_benches)
  endif()
endif()

function(vindle_add_bench name)
  if(NOT VINDLE_BENCH)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE colima_vindle_lib benchmark::benchmark_main)
  vindle_warnings(${name})
  add_dependencies(vindle_benches ${name})
endfunction()
