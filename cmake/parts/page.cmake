# Sources and tests of the page area. The page is built (and its packages installed) by
# scripts/build-page.sh before cmake runs; these tests run its two suites and its lint in page/,
# and its checks in the running program through the app harness of tests/app.
function(vindle_part_page_tests)
  find_program(VINDLE_NPM npm)
  if(NOT VINDLE_NPM)
    message(WARNING "npm not found: the page tests are not registered")
    return()
  endif()
  set(page_dir "${CMAKE_SOURCE_DIR}/page")
  add_test(NAME page_unit_tests COMMAND "${VINDLE_NPM}" test WORKING_DIRECTORY "${page_dir}")
  add_test(NAME page_browser_tests COMMAND "${VINDLE_NPM}" run test:browser WORKING_DIRECTORY "${page_dir}")
  add_test(NAME page_lint COMMAND "${VINDLE_NPM}" run lint WORKING_DIRECTORY "${page_dir}")
  set_tests_properties(page_unit_tests PROPERTIES LABELS page TIMEOUT 600)
  set_tests_properties(page_browser_tests PROPERTIES LABELS page TIMEOUT 600)
  set_tests_properties(page_lint PROPERTIES LABELS page TIMEOUT 300)

  if(TARGET colima-vindle AND EXISTS "${CMAKE_SOURCE_DIR}/tests/app/harness.py")
    add_test(NAME app.page_shell COMMAND /usr/bin/python3 -m unittest -v test_page_shell
             WORKING_DIRECTORY "${page_dir}/tests/app")
    set_tests_properties(app.page_shell PROPERTIES LABELS "page;app" TIMEOUT 900 ENVIRONMENT
      "VINDLE_PROGRAM=$<TARGET_FILE:colima-vindle>;PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/app;PYTHONDONTWRITEBYTECODE=1")
  endif()
endfunction()
