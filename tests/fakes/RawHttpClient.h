// A tiny HTTP/1.x client over a raw loopback socket: sends a request exactly
// as written and reads the reply until the server closes the connection.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/TestSocket.h"

namespace qal::test {

struct CHttpReply {
  bool bReceived = false;      // at least one byte came back
  bool bClosedByPeer = false;  // the server closed the connection (not a time-out)
  std::string strStatusLine;
  std::vector<std::pair<std::string, std::string>> vecHeaders;  // in the order sent
  std::string strBody;

  // The value of the first header of that name (letter case ignored), "" if none.
  std::string Header(const std::string& name) const;
};

// One connection to address:port on which request has been sent; the reply is
// read when the test asks for it. A connection that cannot be made reads as
// an empty reply.
class CRawHttpConnection {
 public:
  CRawHttpConnection(int port, const std::string& request, const char* address = "127.0.0.1");
  // Reads until the peer closes or timeoutMs pass without data.
  CHttpReply ReadReply(int timeoutMs);
  // Sends more of the request (as far as the peer takes it).
  void Send(const std::string& data);

 private:
  CTestSocket m_socket;
};

// Connects to address:port, sends request, and reads until the peer closes or
// timeoutMs pass without data. A connection that cannot be made gives an
// empty reply.
CHttpReply SendRawRequest(int port, const std::string& request, int timeoutMs = 5000,
                          const char* address = "127.0.0.1");

// The header lines that a page served from this machine sends: with the
// script loads it makes (a Referer) and with its form posts (an Origin).
inline constexpr char kPageGetHeaders[] = "Host: 127.0.0.1\r\nReferer: http://127.0.0.1:8080/page.html\r\n";
inline constexpr char kPagePostHeaders[] = "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8080\r\n";

// An HTTP/1.1 request with the header lines headers (each ending in CRLF).
std::string GetRequest(const std::string& target, const std::string& headers = kPageGetHeaders);
std::string PostRequest(const std::string& target, const std::string& body,
                        const std::string& headers = kPagePostHeaders);

// True when a TCP connection to address:port is accepted.
bool CanConnect(const char* address, int port);

// The port of the service's whole "listening on 127.0.0.1:<port>" line in
// its standard error text; 0 while there is none.
int ListeningPort(const std::string& stderrText);

}  // namespace qal::test
