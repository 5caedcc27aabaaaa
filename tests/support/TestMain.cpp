#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "ProcessEnd.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any load: DllMain's notices must find someone to dismiss them.
  if (!TheNoticeWatcher().Start()) return 2;
  const int result = RUN_ALL_TESTS();
  // Every fixture has unloaded the plug-in by now, so the watcher may end.
  TheNoticeWatcher().Stop();
  EndTestProcess(result);
}
