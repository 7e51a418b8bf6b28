// How the service names the end of a worker whose library crashed or called
// abort(), as the platform reports it: by a signal on POSIX
// (posix/WorkerEnds.cpp), with an exception or exit code on Windows
// (win32/WorkerEnds.cpp).
#pragma once

namespace qal::test {

// "by signal 11" / "with exit code 0xc0000005": the library wrote through a null pointer.
const char* CrashEnd();
// "by signal 6" / "with exit code 3": the library called abort().
const char* AbortEnd();

}  // namespace qal::test
