# Sources of the colima area.
list(APPEND VINDLE_LIB_SOURCES
  src/colima/command_rows.cpp
  src/colima/commands.cpp
  src/colima/config.cpp
  src/colima/mod.cpp
  src/colima/settings.cpp
  src/colima/status.cpp
  src/colima/utf8.cpp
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
  tests/support/colima_support.cpp
)
