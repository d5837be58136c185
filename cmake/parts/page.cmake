# Sources and tests of the page area. The page is built (and its packages installed) by
# scripts/build-page.sh before cmake runs; these tests run its two suites in page/.
function(vindle_part_page_tests)
  find_program(VINDLE_NPM npm)
  if(NOT VINDLE_NPM)
    message(WARNING "npm not found: the page tests are not registered")
    return()
  endif()
  set(page_dir "${CMAKE_SOURCE_DIR}/page")
  add_test(NAME page_unit_tests COMMAND "${VINDLE_NPM}" test WORKING_DIRECTORY "${page_dir}")
  add_test(NAME page_browser_tests COMMAND "${VINDLE_NPM}" run test:browser WORKING_DIRECTORY "${page_dir}")
  set_tests_properties(page_unit_tests PROPERTIES LABELS page TIMEOUT 600)
  set_tests_properties(page_browser_tests PROPERTIES LABELS page TIMEOUT 600)
endfunction()
