// The "crash" fault of TestSkfFaults as the platform has it: SIGSEGV on POSIX
// (posix/TestSkfCrash.cpp), an access violation on Windows
// (win32/TestSkfCrash.cpp). Neither returns.
#pragma once

namespace qal::testskf {

[[noreturn]] void CrashNow();

}  // namespace qal::testskf
