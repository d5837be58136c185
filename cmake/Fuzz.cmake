# libFuzzer targets (-DVINDLE_FUZZ=ON, clang). `vindle_add_fuzzer(name source...)` builds one fuzzer
# linked against the library and adds it to `vindle_fuzzers`, the target `make fuzz` builds.
# Run one with `scripts/fuzz.sh NAME SECONDS`; seeds in fuzz/seeds/NAME/ and a dictionary
# fuzz/NAME.dict are picked up when present.
include_guard(GLOBAL)

if(VINDLE_FUZZ)
  # Everything, the library included, carries coverage and the sanitizers. clang 14 cannot emit
  # coroutines under UBSan's indirect-call check ("Cannot represent a difference across sections"),
  # so that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(NOT TARGET vindle_fuzzers)
    add_custom_target(vindle_fuzzers)
  endif()
endif()

function(vindle_add_fuzzer name)
  if(NOT VINDLE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE colima_vindle_lib)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  vindle_warnings(${name})
  add_dependencies(vindle_fuzzers ${name})
endfunction()
