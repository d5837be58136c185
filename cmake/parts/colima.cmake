# Sources of the colima area.
list(APPEND VINDLE_LIB_SOURCES
  src/colima/command_rows.cpp
  src/colima/commands.cpp
  src/colima/config.cpp
  src/colima/binary.cpp
  src/colima/settings.cpp
  src/colima/status.cpp
  src/runtime/process.cpp
)
list(APPEND VINDLE_UNIT_TEST_SOURCES
  tests/unit/colima_status_test.cpp
  tests/unit/colima_decode_test.cpp
)
list(APPEND VINDLE_INTEGRATION_TEST_SOURCES
  tests/integration/colima_runner_test.cpp
  tests/integration/colima_files_test.cpp
  tests/integration/colima_status_test.cpp
  tests/integration/colima_cleanup_test.cpp
  tests/integration/colima_process_test.cpp
  tests/support/colima_support.cpp
)

function(vindle_part_colima_targets)
  vindle_add_fuzzer(fuzz_colima_yaml fuzz/fuzz_colima_yaml.cpp)
  vindle_add_fuzzer(fuzz_status_details fuzz/fuzz_status_details.cpp)
  vindle_add_bench(bench_colima_streaming bench/colima_streaming_bench.cpp)
endfunction()

# The tests that permission bits decide skip as root: run them once more as an unprivileged user,
# where they must run, not skip.
function(vindle_part_colima_tests)
  set(tests "SettingsFile.ReadOnlyDirectoryKeepsTheOldFile:ProfileConfig.UnsearchableDirectoryGivesDefaults")
  add_test(NAME colima_files_unprivileged
    COMMAND "${CMAKE_SOURCE_DIR}/tests/support/run-unprivileged.sh" $<TARGET_FILE:vindle_integration_tests>
      --gtest_filter=${tests})
  set_tests_properties(colima_files_unprivileged PROPERTIES LABELS integration
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]|\\[  PASSED  \\] 0 tests")
endfunction()
