# Sources of the docker area.
list(APPEND VINDLE_LIB_SOURCES src/docker/command_rows.cpp)
