# Installing on a desktop: the program, its desktop entry and its icons, under any prefix
# (`cmake --install`, DESTDIR honoured), and the Debian package of the same files (`make package`).
include(GNUInstallDirs)

set(VINDLE_PRODUCT_NAME "Colima Vindle")
# GTK names the window's class after the program: the desktop matches it to the entry by this.
set(VINDLE_WM_CLASS "Colima-vindle")

install(TARGETS colima-vindle RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

configure_file("${CMAKE_SOURCE_DIR}/packaging/colima-vindle.desktop.in"
  "${CMAKE_BINARY_DIR}/packaging/colima-vindle.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/colima-vindle.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 icon)
  list(GET pair 1 size)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${icon}" RENAME colima-vindle.png
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME colima-vindle)
set(CPACK_PACKAGE_VENDOR "The Colima Vindle developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "One window that starts, stops, restarts and resets Colima while its output
streams in, shows its state and sizes, cleans up stale processes, and lists the
Docker Engine's containers, images and volumes with their actions, a live log
drawer, the engine's version and disk usage; and a tray icon with both states
and Start, Stop, Restart, Show and Quit.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_NAME colima-vindle)
# Debian's spelling of the pre-release, so that 1.0.1 sorts after it.
set(CPACK_DEBIAN_PACKAGE_VERSION "1.0.1~rc1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Colima Vindle developers <maintainers@colima-vindle.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray-indicator library is opened at run time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libayatana-appindicator3-1")

# Debian's policy wants a copyright file and a changelog beside every package's files; they belong to
# the package alone, so a plain `cmake --install` leaves them out.
set(doc "${CMAKE_BINARY_DIR}/packaging")
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${doc}/changelog" OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${doc}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/colima-vindle" COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)

# The checks of the install, the package and the installed program (tests/package).
if(VINDLE_TESTS)
  set(env "VINDLE_BUILD_DIR=${CMAKE_BINARY_DIR}" "VINDLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/app" "PYTHONDONTWRITEBYTECODE=1")
  foreach(pair "install;Install;package" "deb;DebianPackage;package" "program;InstalledProgram;app")
    list(GET pair 0 name)
    list(GET pair 1 case)
    list(GET pair 2 label)
    add_test(NAME package.${name} COMMAND /usr/bin/python3 -m unittest -v test_package.${case}
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/package")
    set_tests_properties(package.${name} PROPERTIES LABELS "${label}" TIMEOUT 900 ENVIRONMENT "${env}")
  endforeach()
endif()
