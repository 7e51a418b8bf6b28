// A tiny HTTP/1.x client over a raw loopback socket: sends a request exactly
// as written and reads the reply until the server closes the connection.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// Connects to address:port, sends request, and reads until the peer closes or
// timeoutMs pass without data. A connection that cannot be made gives an
// empty reply.
CHttpReply SendRawRequest(int port, const std::string& request, int timeoutMs = 5000,
                          const char* address = "127.0.0.1");

std::string GetRequest(const std::string& target);
std::string PostRequest(const std::string& target, const std::string& body);

// True when a TCP connection to address:port is accepted.
bool CanConnect(const char* address, int port);

}  // namespace qal::test
