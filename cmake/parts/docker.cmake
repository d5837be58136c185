# Sources of the docker area.
list(APPEND VINDLE_LIB_SOURCES
  src/docker/client.cpp
  src/docker/mod.cpp
  src/docker/engine_json.cpp
  src/docker/streams.cpp
  src/docker/containers.cpp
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
)
