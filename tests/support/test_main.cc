// SPDX-License-Identifier: MIT
// main of every test binary: a child run, or GoogleTest.
#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv) {
  int status = 0;
  if (torvisk::test::RunChildIfRequested(argc, argv, &status)) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
