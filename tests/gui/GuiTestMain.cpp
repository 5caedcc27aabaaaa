#include <gtest/gtest.h>

#include "ProcessEnd.h"

// Each case makes its own host engine, with its own notice watcher.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  EndTestProcess(RUN_ALL_TESTS());
}
