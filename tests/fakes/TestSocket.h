// A TCP socket of a test on loopback, owned: closed at destruction. The
// system calls live in posix/TestSocket.cpp and win32/TestSocket.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace qal::test {

class CTestSocket {
 public:
  CTestSocket() = default;
  ~CTestSocket() { Close(); }
  CTestSocket(CTestSocket&& other) noexcept : m_nSocket(other.m_nSocket) { other.m_nSocket = kNone; }
  CTestSocket& operator=(CTestSocket&& other) noexcept {
    if (this != &other) {
      Close();
      m_nSocket = other.m_nSocket;
      other.m_nSocket = kNone;
    }
    return *this;
  }
  CTestSocket(const CTestSocket&) = delete;
  CTestSocket& operator=(const CTestSocket&) = delete;

  // A socket connected to address:port; one that is not Valid when no
  // connection could be made.
  static CTestSocket Connect(const char* address, int port);
  // A loopback socket bound to a port the system picked, with SO_REUSEADDR
  // and not listening; nPort gets the port (0 when none could be bound).
  static CTestSocket BindLoopback(uint16_t& nPort);

  bool Valid() const { return m_nSocket != kNone; }
  // Sends as much of data as the peer takes.
  void SendAll(const std::string& data);
  // Reads until the peer closes (bClosed) or timeoutMs pass without data.
  std::string ReceiveAll(int timeoutMs, bool& bClosed);
  void Close();

 private:
  static constexpr intptr_t kNone = -1;  // a POSIX descriptor or a Winsock SOCKET, or none
  explicit CTestSocket(intptr_t nSocket) : m_nSocket(nSocket) {}

  intptr_t m_nSocket = kNone;
};

}  // namespace qal::test
