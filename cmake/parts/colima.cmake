# Sources of the colima area.
list(APPEND VINDLE_LIB_SOURCES src/colima/command_rows.cpp)
