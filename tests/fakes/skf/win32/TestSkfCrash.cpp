#include <cstdlib>

#include "tests/fakes/skf/TestSkfCrash.h"

namespace qal::testskf {

void CrashNow() {
  // A write through a null pointer the compiler cannot see: a real access
  // violation (0xc0000005), as a faulty vendor library would cause.
  volatile int* volatile pTarget = nullptr;
  *pTarget = 1;
  std::abort();
}

}  // namespace qal::testskf
