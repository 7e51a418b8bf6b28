// A TCP socket of a test on loopback, owned: closed at destruction. The
// system calls live in posix/TestSocket.cpp and win32/TestSocket.cpp.
// Addresses are numeric, IPv4 or IPv6.
#pragma once

#include <cstddef>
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
  // A connection to address:port begun without waiting for it to be
  // accepted; the socket does not block.
  static CTestSocket StartConnect(const char* address, int port);
  // A loopback socket bound to a port the system picked, with SO_REUSEADDR
  // and not listening; nPort gets the port (0 when none could be bound).
  static CTestSocket BindLoopback(uint16_t& nPort);
  // A socket listening on address:nPort (0: a port the system picks), without
  // SO_REUSEADDR; nPort gets the port. Not Valid when it could not listen.
  static CTestSocket Listen(const char* address, uint16_t& nPort);

  bool Valid() const { return m_nSocket != kNone; }
  // The next connection to this listening socket, or one that is not Valid
  // when none comes within timeoutMs.
  CTestSocket Accept(int timeoutMs);
  // True once a connection begun by StartConnect is set up or has failed, false
  // when timeoutMs pass first.
  bool WaitConnected(int timeoutMs);
  // Sends as much of data as the peer takes; the number of bytes sent.
  size_t SendAll(const std::string& data);
  // A send that the peer does not take within timeoutMs fails, ending SendAll.
  void SetSendTimeout(int timeoutMs);
  // Reads until the peer closes (bClosed) or timeoutMs pass without data.
  std::string ReceiveAll(int timeoutMs, bool& bClosed);
  void Close();

 private:
  static constexpr intptr_t kNone = -1;  // a POSIX descriptor or a Winsock SOCKET, or none
  explicit CTestSocket(intptr_t nSocket) : m_nSocket(nSocket) {}

  intptr_t m_nSocket = kNone;
};

// Lets this process hold nCount sockets at once: raises its POSIX descriptor
// limit (false when the hard limit is lower; Windows has no such limit).
bool AllowSockets(size_t nCount);

}  // namespace qal::test
