# -DVINDLE_SANITIZE=address (address + undefined) or thread.
if(VINDLE_SANITIZE STREQUAL "address")
  # No vptr check: it reads the type information of objects made by GTK's and WebKit's uninstrumented
  # libraries and ends the program inside WebKit's JavaScript engine.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(VINDLE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VINDLE_SANITIZE)
  message(FATAL_ERROR "VINDLE_SANITIZE must be address, thread or empty")
endif()
if(VINDLE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VINDLE_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
