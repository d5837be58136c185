# Sources and tests of the platform area.
list(APPEND VINDLE_LIB_SOURCES src/permissions.cpp)
list(APPEND VINDLE_UNIT_TEST_SOURCES tests/unit/permissions_test.cpp)
