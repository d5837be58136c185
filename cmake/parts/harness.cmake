# The app-level harness (tests/app) and the bare window it is measured against (bench/).

function(vindle_part_harness_targets)
  if(VINDLE_BENCH)
    # Bare GTK + WebKitGTK window: the yardstick for the start-up and memory benchmarks.
    add_executable(bare_window bench/bare_window.cpp)
    target_link_libraries(bare_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP)
    vindle_warnings(bare_window)
  endif()
endfunction()

# One ctest per tests/app/test_*.py module, each running the built program under Xvfb.
function(vindle_part_harness_tests)
  set(app_dir "${CMAKE_SOURCE_DIR}/tests/app")
  file(GLOB app_suites CONFIGURE_DEPENDS "${app_dir}/test_*.py")
  set(env "VINDLE_PROGRAM=$<TARGET_FILE:colima-vindle>" "PYTHONDONTWRITEBYTECODE=1")
  if(TARGET bare_window)
    list(APPEND env "BARE_WINDOW=$<TARGET_FILE:bare_window>")
  endif()
  foreach(suite_file IN LISTS app_suites)
    get_filename_component(suite "${suite_file}" NAME_WE)
    # The harness's own checks run against the bare window.
    if(suite STREQUAL "test_harness" AND NOT TARGET bare_window)
      continue()
    endif()
    string(REGEX REPLACE "^test_" "" name "${suite}")
    add_test(NAME app.${name} COMMAND /usr/bin/python3 -m unittest -v ${suite} WORKING_DIRECTORY "${app_dir}")
    set_tests_properties(app.${name} PROPERTIES LABELS app TIMEOUT 900 ENVIRONMENT "${env}")
  endforeach()
endfunction()
