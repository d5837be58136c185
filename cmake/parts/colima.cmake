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
