#include "tests/fakes/ReservedPort.h"

namespace qal::test {

CReservedPort::CReservedPort() : m_socket(CTestSocket::BindLoopback(m_nPort)) {}

}  // namespace qal::test
