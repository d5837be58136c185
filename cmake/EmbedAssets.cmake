# Compresses the page's build output with Brotli at build time and compiles the asset table into the
# library. Nothing is read from disk when the program runs.
#   vindle_embed_assets(<target> <dist dir>)

function(vindle_embed_assets target dist)
  if(NOT IS_DIRECTORY "${dist}")
    set(fallback "${CMAKE_SOURCE_DIR}/cmake/fallback-dist")
    message(WARNING "The page build output ${dist} does not exist (run scripts/build-page.sh or `make page`); "
                    "embedding the stand-in page of ${fallback} instead.")
    set(dist "${fallback}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
  if(NOT files)
    message(FATAL_ERROR "The page build output ${dist} is empty.")
  endif()

  add_executable(vindle_embed_assets "${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp")
  target_link_libraries(vindle_embed_assets PRIVATE PkgConfig::BROTLIENC)
  vindle_warnings(vindle_embed_assets)

  set(out "${CMAKE_BINARY_DIR}/generated/assets")
  add_custom_command(
    OUTPUT "${out}/assets_table.cpp" "${out}/assets_data.S"
    COMMAND vindle_embed_assets "${dist}" "${out}"
    DEPENDS vindle_embed_assets ${files}
    COMMENT "Compressing the page assets of ${dist}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}/assets_table.cpp" "${out}/assets_data.S")
  set(VINDLE_EMBEDDED_DIST "${dist}" PARENT_SCOPE)
endfunction()
