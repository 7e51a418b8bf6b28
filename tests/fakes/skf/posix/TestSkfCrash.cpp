#include <csignal>
#include <cstdlib>

#include "tests/fakes/skf/TestSkfCrash.h"

namespace qal::testskf {

void CrashNow() {
  // The default action, also where a sanitizer would catch the signal and exit instead.
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::abort();
}

}  // namespace qal::testskf
