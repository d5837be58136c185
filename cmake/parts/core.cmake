# Sources of the core area: error record, JSON decoding, command dispatch.
list(APPEND VINDLE_LIB_SOURCES src/lib_dispatch.cpp)
list(APPEND VINDLE_UNIT_TEST_SOURCES tests/unit/error_test.cpp tests/unit/lib_dispatch_test.cpp
  tests/unit/json_decode_test.cpp tests/unit/text_utf8_test.cpp)

# clang 14 with libstdc++ 12 (the fuzz build) has no usable <expected>: supply it to every target.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <expected>\nint main() { std::expected<int, int> e = 1; return *e; }"
  VINDLE_HAS_STD_EXPECTED)
if(NOT VINDLE_HAS_STD_EXPECTED)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-include${CMAKE_SOURCE_DIR}/src/compat/std_expected.hpp>")
endif()
# The warning set names g++'s -Wshadow=local, which clang does not know.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wno-unknown-warning-option)
endif()

# Fuzzers and benchmarks of every area go through vindle_add_fuzzer (cmake/Fuzz.cmake) and
# vindle_add_bench (cmake/Bench.cmake).
include(Fuzz)
include(Bench)

function(vindle_part_core_targets)
  vindle_add_fuzzer(fuzz_command_args fuzz/fuzz_command_args.cpp)
  if(TARGET fuzz_command_args)
    target_include_directories(fuzz_command_args PRIVATE tests)  # the records' second walk
  endif()
  vindle_add_bench(bench_json_decode bench/json_decode_bench.cpp)
endfunction()
