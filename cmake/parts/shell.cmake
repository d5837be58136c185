# Sources of the shell area: the window shell, logging, the application context, start-up.
list(APPEND VINDLE_LIB_SOURCES
  src/context.cpp
  src/shell/application.cpp
  src/shell/asset_scheme.cpp
  src/shell/backlog.cpp
  src/shell/assets.cpp
  src/shell/delivery.cpp
  src/shell/ipc.cpp
  src/shell/navigation.cpp
  src/shell/page_calls.cpp
  src/shell/plugins.cpp
  src/shell/shell_commands.cpp
  src/shell/windows.cpp
)
list(APPEND VINDLE_UNIT_TEST_SOURCES
  tests/unit/log_filter_test.cpp
  tests/unit/assets_test.cpp
  tests/unit/context_test.cpp
  tests/unit/ipc_test.cpp
)

enable_language(ASM)
include(EmbedAssets)

function(vindle_part_shell_targets)
  vindle_embed_assets(colima_vindle_lib "${VINDLE_PAGE_DIST}")
  set(VINDLE_EMBEDDED_DIST "${VINDLE_EMBEDDED_DIST}" PARENT_SCOPE)
endfunction()

function(vindle_part_shell_tests)
  target_compile_definitions(vindle_unit_tests PRIVATE VINDLE_EMBEDDED_DIST="${VINDLE_EMBEDDED_DIST}")
endfunction()

# The package's description is one text for the program, its desktop entry and its Debian package.
set_source_files_properties(src/context.cpp PROPERTIES
  COMPILE_DEFINITIONS "VINDLE_DESCRIPTION=\"${PROJECT_DESCRIPTION}\"")
