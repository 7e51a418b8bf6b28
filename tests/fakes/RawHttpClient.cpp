#include "tests/fakes/RawHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/TextCompare.h"

namespace qal::test {
namespace {

int Connect(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse and close before reading it all
    done += static_cast<size_t>(n);
  }
}

std::string ReceiveAll(int fd, int timeoutMs, bool& bClosed) {
  std::string data;
  bClosed = false;
  char buf[65536];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      bClosed = true;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void ParseReply(const std::string& raw, CHttpReply& reply) {
  reply.bReceived = !raw.empty();
  size_t headEnd = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, headEnd);
  if (headEnd != std::string::npos) reply.strBody = raw.substr(headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  reply.strStatusLine = head.substr(0, lineEnd);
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
    : m_socket(Connect(address, port)) {
  if (m_socket.Get() >= 0) SendAll(m_socket.Get(), request);
}

CHttpReply CRawHttpConnection::ReadReply(int timeoutMs) {
  CHttpReply reply;
  if (m_socket.Get() < 0) return reply;
  bool bClosed = false;
  ParseReply(ReceiveAll(m_socket.Get(), timeoutMs, bClosed), reply);
  reply.bClosedByPeer = bClosed;
  return reply;
}

void CRawHttpConnection::Send(const std::string& data) {
  if (m_socket.Get() >= 0) SendAll(m_socket.Get(), data);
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
  int fd = Connect(address, port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace qal::test
