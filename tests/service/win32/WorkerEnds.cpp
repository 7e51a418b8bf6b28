#include "tests/service/WorkerEnds.h"

namespace qal::test {

// The access violation's exception code, and the C runtime's exit code of abort().
const char* CrashEnd() { return "with exit code 0xc0000005"; }
const char* AbortEnd() { return "with exit code 3"; }

}  // namespace qal::test
