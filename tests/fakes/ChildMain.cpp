// The main of a test program with child roles (tests/fakes/ChildRole.h): the
// tests, or the one role its arguments name.
#include <gtest/gtest.h>

#include "tests/fakes/ChildRole.h"

int main(int argc, char** argv) {
  int nExit = 0;
  if (qal::test::RunChildRole(argc, argv, nExit)) return nExit;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
