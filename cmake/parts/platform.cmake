# Sources and tests of the platform area: page permissions, the tray facility of the window shell,
# the tray itself and the runtime's asynchronous mutex.
list(APPEND VINDLE_LIB_SOURCES
  src/permissions.cpp
  src/shell/menu.cpp
  src/shell/tray_indicator.cpp
  src/tray.cpp
  src/tray_icon_png.cpp
)
list(APPEND VINDLE_UNIT_TEST_SOURCES
  tests/unit/permissions_test.cpp
  tests/unit/tray_test.cpp
  tests/unit/menu_test.cpp
  tests/unit/async_mutex_test.cpp
)
