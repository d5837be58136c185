# -DVINDLE_SANITIZE=address (address + undefined) or thread.
if(VINDLE_SANITIZE STREQUAL "address")
  # No vptr check: it reads the type information of objects made by GTK's and WebKit's uninstrumented
  # libraries and ends the program inside WebKit's JavaScript engine.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(VINDLE_SANITIZE STREQUAL "thread")
  # ThreadSanitizer does not follow std::atomic_thread_fence, and Asio's reference counts (the
  # strand behind every task's executor among them) order their last release with one: a strand
  # released on one thread and freed on another is then reported as a race. Without its std::atomic
  # road Asio counts with acquire-release operations, which the sanitizer does follow.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VINDLE_SANITIZE)
  message(FATAL_ERROR "VINDLE_SANITIZE must be address, thread or empty")
endif()
if(VINDLE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VINDLE_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
