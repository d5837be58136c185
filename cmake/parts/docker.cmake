# Sources of the docker area.
list(APPEND VINDLE_LIB_SOURCES
  src/docker/client.cpp
  src/docker/mod.cpp
  src/docker/engine_json.cpp
  src/docker/quick_json.cpp
  src/docker/streams.cpp
  src/docker/container_records.cpp
  src/docker/container_list_quick.cpp
  src/docker/containers.cpp
  src/docker/container_logs.cpp
  src/docker/images.cpp
  src/docker/volumes.cpp
  src/docker/system.cpp
  src/docker/command_rows.cpp
  src/state.cpp
)
list(APPEND VINDLE_UNIT_TEST_SOURCES
  tests/unit/docker/client_test.cpp
  tests/unit/docker/records_test.cpp
  tests/unit/docker/streams_test.cpp
)
list(APPEND VINDLE_INTEGRATION_TEST_SOURCES
  tests/integration/docker/connect_test.cpp
  tests/integration/docker/fake_engine_test.cpp
  tests/integration/docker/engine_faults_test.cpp
)

# The real-engine suite shares one dockerd for the whole executable, so it is one ctest entry.
function(vindle_part_docker_tests)
  add_executable(vindle_docker_engine_tests tests/integration/docker/real_engine_test.cpp)
  target_link_libraries(vindle_docker_engine_tests PRIVATE colima_vindle_lib vindle_test_main)
  target_include_directories(vindle_docker_engine_tests PRIVATE tests)
  target_compile_definitions(vindle_docker_engine_tests PRIVATE VINDLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  vindle_warnings(vindle_docker_engine_tests)
  add_test(NAME docker_real_engine COMMAND vindle_docker_engine_tests)
  set_tests_properties(docker_real_engine PROPERTIES LABELS integration TIMEOUT 600 RUN_SERIAL TRUE)
endfunction()

function(vindle_part_docker_targets)
  foreach(fuzzer containers images volumes df events log_frames)
    vindle_add_fuzzer(fuzz_docker_${fuzzer} fuzz/fuzz_docker_${fuzzer}.cpp)
  endforeach()
  vindle_add_bench(bench_docker bench/docker_bench.cpp)
  if(TARGET bench_docker)
    target_include_directories(bench_docker PRIVATE tests)
  endif()
endfunction()

# The container list is the biggest answer; its quick walk is the hot loop.
set_source_files_properties(src/docker/container_records.cpp src/docker/container_list_quick.cpp src/docker/quick_json.cpp PROPERTIES COMPILE_OPTIONS -O3)
