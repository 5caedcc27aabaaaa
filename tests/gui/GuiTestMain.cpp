#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

// Each case makes its own host engine, with its own notice watcher.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // As in the other test hosts: end without the runtime's exit, whose static
  // destructors race GoogleTest's thread-local watcher threads.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
