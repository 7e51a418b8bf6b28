// Fault modes of the test SKF library's TestSkfFaults file, for the tests
// that run it in the real service (where no test can call its control
// functions: it may live in a worker process). The mode comes from the
// environment the service was started with:
//
//   QAL_TESTSKF_FAULT   "<mode> [<function> [<n>]]", one of
//     hang <fn>         the call of <fn> never returns
//     crash <fn>        <fn> ends the process with SIGSEGV (an access violation on Windows)
//     abort <fn>        <fn> calls abort()
//     stall <fn> <n>    <fn> sleeps n seconds, then works
//     hugecert          the certificate's size query answers 0xFFFFFFF0
//     hugedigest        SKF_Digest reports a digest length of 0xFFFFFFFF
//     unset or empty: no fault
//   QAL_TESTSKF_PINLOG  a file that gets one line per SKF_VerifyPIN call
//
// The file starts with one device, "FAULTKEY": manufacturer "FaultCo",
// serial number "FAULT0001", PIN "20486197" with 10 tries, a signing
// certificate of the bytes kFaultCertificate.
#pragma once

#include "tests/fakes/skf/TestSkfState.h"

namespace qal::testskf {

inline constexpr char kFaultCertificate[] = "fault-library-certificate";

// Puts the starting device into state (the file's reset state).
void AddFaultDevice(CState& state);

// Runs the fault of the mode when it names szFunction (called with the lock held).
void ApplyFault(const char* szFunction);

// The digest length SKF_Digest reports instead of ulLength.
ULONG FaultDigestLength(ULONG ulLength);

}  // namespace qal::testskf
