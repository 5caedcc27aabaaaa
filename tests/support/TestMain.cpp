#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "PluginFixture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any load: DllMain's notices must find someone to dismiss them.
  if (!TheNoticeWatcher().Start()) return 2;
  const int result = RUN_ALL_TESTS();
  // Every fixture has unloaded the plug-in by now, so the watcher may end.
  TheNoticeWatcher().Stop();
  // The results are out; the process ends here rather than through the runtime's
  // exit, whose static destructors race GoogleTest's own thread-local watcher
  // threads (one per thread that used SCOPED_TRACE) and now and then fault after
  // every test has passed.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
