# Sources of the docker area.
list(APPEND VINDLE_LIB_SOURCES
  src/docker/client.cpp
  src/docker/mod.cpp
  src/docker/command_rows.cpp
)
list(APPEND VINDLE_UNIT_TEST_SOURCES
  tests/unit/docker/client_test.cpp
)
list(APPEND VINDLE_INTEGRATION_TEST_SOURCES
  tests/integration/docker/connect_test.cpp
)
