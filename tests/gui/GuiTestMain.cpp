#include <gtest/gtest.h>

// Each case makes its own host engine, with its own notice watcher.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
