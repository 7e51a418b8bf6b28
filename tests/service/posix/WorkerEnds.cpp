/*
 * Wording for a process killed by SIGSEGV (11) or SIGABRT (6).
 */
#include "tests/service/WorkerEnds.h"

namespace qal::test {

const char* CrashEnd() { return "by signal 11"; }
const char* AbortEnd() { return "by signal 6"; }

}  // namespace qal::test
