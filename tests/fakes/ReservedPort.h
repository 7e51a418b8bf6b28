// A loopback port number that a test can hand to a server it has not started
// yet, for the few tests that must name the port themselves (everything else
// binds port 0 and reads the real port back).
//
// The port stays bound, with SO_REUSEADDR and without listening, for the
// object's life: the kernel never hands it to a port-0 bind elsewhere (other
// tests running in parallel), while a listener that binds it by number with
// SO_REUSEADDR, as libevent does, still can.
#pragma once

#include <cstdint>

#include "tests/fakes/TestSocket.h"

namespace qal::test {

class CReservedPort {
 public:
  CReservedPort();
  // The port, 0 when none could be reserved.
  uint16_t Port() const { return m_nPort; }

 private:
  uint16_t m_nPort = 0;  // before m_socket, whose making sets it
  CTestSocket m_socket;
};

}  // namespace qal::test
