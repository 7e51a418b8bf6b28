/*
 * Builds request text, sends it over a test socket and splits whatever comes back into status
 * line, headers and body. Nothing is corrected or rejected on the way, so a test can send
 * malformed requests and look at partial replies.
 */
#include "tests/fakes/RawHttpClient.h"

#include "base/TextCompare.h"

namespace qal::test {
namespace {

void ParseReply(const std::string& raw, CHttpReply& reply) {
  reply.bReceived = !raw.empty();
  // Without a blank line the whole text is taken as the head and the body stays empty.
  size_t headEnd = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, headEnd);
  if (headEnd != std::string::npos) reply.strBody = raw.substr(headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  reply.strStatusLine = head.substr(0, lineEnd);
  // lineEnd is the CRLF before the next header; the last header has none after it, which ends the
  // loop. "Host: a" gives "Host" and "a", and a line without a colon is dropped.
  while (lineEnd != std::string::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t valueStart = line.find_first_not_of(' ', colon + 1);
    reply.vecHeaders.emplace_back(line.substr(0, colon),
                                  valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
}

}  // namespace

std::string CHttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : vecHeaders) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::string();
}

CRawHttpConnection::CRawHttpConnection(int port, const std::string& request, const char* address)
    : m_socket(CTestSocket::Connect(address, port)) {
  m_socket.SendAll(request);
}

CHttpReply CRawHttpConnection::ReadReply(int timeoutMs) {
  CHttpReply reply;
  if (!m_socket.Valid()) return reply;
  bool bClosed = false;
  ParseReply(m_socket.ReceiveAll(timeoutMs, bClosed), reply);
  reply.bClosedByPeer = bClosed;
  return reply;
}

void CRawHttpConnection::Send(const std::string& data) {
  m_socket.SendAll(data);
}

CHttpReply SendRawRequest(int port, const std::string& request, int timeoutMs, const char* address) {
  return CRawHttpConnection(port, request, address).ReadReply(timeoutMs);
}

std::string GetRequest(const std::string& target, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::string PostRequest(const std::string& target, const std::string& body, const std::string& headers) {
  return "POST " + target + " HTTP/1.1\r\n" + headers + "Content-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int ListeningPort(const std::string& stderrText) {
  const std::string prefix = "listening on 127.0.0.1:";
  size_t pos = stderrText.find(prefix);
  if (pos == std::string::npos || stderrText.find('\n', pos) == std::string::npos) return 0;
  return std::stoi(stderrText.substr(pos + prefix.size()));
}

bool CanConnect(const char* address, int port) {
  return CTestSocket::Connect(address, port).Valid();
}

}  // namespace qal::test
