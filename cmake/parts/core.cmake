# Sources of the core area: error record, JSON decoding, command dispatch.
list(APPEND VINDLE_LIB_SOURCES src/lib_dispatch.cpp)
list(APPEND VINDLE_UNIT_TEST_SOURCES tests/unit/error_test.cpp tests/unit/lib_dispatch_test.cpp)
