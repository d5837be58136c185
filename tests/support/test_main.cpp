// The test programs end the way the program does: at once, without static destructors. The runtime's
// workers are never joined, so a task may still be running and using those statics at exit.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the leak check that would otherwise run at exit.
  if (__lsan_do_recoverable_leak_check() != 0 && status == 0) status = 1;
#endif
  std::_Exit(status);
}
