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

# The tray as a tray host sees it: a probe program under a private X server and session bus.
function(vindle_part_platform_tests)
  add_executable(vindle_tray_probe tests/platform/tray_probe.cpp)
  target_link_libraries(vindle_tray_probe PRIVATE colima_vindle_lib)
  vindle_warnings(vindle_tray_probe)
  find_program(VINDLE_XVFB_RUN xvfb-run)
  find_program(VINDLE_DBUS_RUN_SESSION dbus-run-session)
  # Debian's own interpreter first: the test needs nothing beyond its standard library.
  find_program(VINDLE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VINDLE_PYTHON3 python3)
  if(NOT (VINDLE_XVFB_RUN AND VINDLE_DBUS_RUN_SESSION AND VINDLE_PYTHON3))
    message(WARNING "xvfb-run, dbus-run-session or python3 missing: the tray test is not registered")
  else()
    add_test(NAME tray_facility
      COMMAND ${VINDLE_XVFB_RUN} -a ${VINDLE_DBUS_RUN_SESSION} --
        ${VINDLE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/platform/tray_facility_test.py $<TARGET_FILE:vindle_tray_probe>)
    set_tests_properties(tray_facility PROPERTIES LABELS app TIMEOUT 180)
  endif()
endfunction()
