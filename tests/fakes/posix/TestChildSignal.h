// POSIX only: any signal to a child of CTestChild (RequestStop sends SIGTERM),
// for the tests of the POSIX build's signal handling.
#pragma once

#include "tests/fakes/TestChild.h"

namespace qal::test {

// Sends nSignal to the child unless it has ended (and been reaped) already.
void SendSignal(CTestChild& child, int nSignal);

}  // namespace qal::test
