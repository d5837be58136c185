# Sources of the core area: error record, JSON decoding, command dispatch.
list(APPEND VINDLE_UNIT_TEST_SOURCES tests/unit/error_test.cpp)
