// For a test that makes the code under test write an error line: it says so
// first, in its own output, so that a reader of a passing run's log knows the
// line that follows is asked for.
#pragma once

#include <cstdio>

namespace qal::test {

inline void SayErrorExpected(const char* pszWhat) {
  std::fprintf(stderr, "[ expected ] the next error line: %s\n", pszWhat);
  std::fflush(stderr);
}

}  // namespace qal::test
