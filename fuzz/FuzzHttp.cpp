// Fuzz target: raw bytes sent to the HTTP port of a running CWebServer on
// 127.0.0.1. Each input is one connection: the bytes, then the end of the
// writing side, then whatever the server answers until it closes. Every
// 64 inputs a plain request must still be answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/CDeviceEnv.h"
#include "http/CWebServer.h"
#include "operations/KeyCommands.h"
#include "platform/ILibraryLoader.h"

namespace {

class CFuzzClock final : public qal::IClock {
 public:
  qal::CLocalTime Now() const override { return {2026, 12, 22, 16, 35, 0}; }
};

int ServerPort() {
  static CFuzzClock s_clock;
  static qal::CWebServer* s_server = [] {
    // Requests the server does not answer hold their connection until the
    // 15 s time-out: leave room for many of them.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    auto* server = new qal::CWebServer(
        "127.0.0.1", 0,
        qal::KeyCommands(std::make_shared<qal::CDeviceEnv>(qal::CDeviceConfig(), qal::SystemLibraryLoader(), "")),
        s_clock);  // lives for the process
    if (!server->Start()) __builtin_trap();
    return server;
  }();
  return s_server->GetBoundPort();
}

// Sends bytes on a fresh connection and returns what came back before the
// server closed it, or waitMs passed without data (a request the server
// does not answer keeps its connection until the request time-out).
std::string Exchange(const std::string& bytes, int waitMs) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(ServerPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, waitMs) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned s_count = 0;
  Exchange(std::string(reinterpret_cast<const char*>(data), size), 100);
  if (++s_count % 64 == 0) {
    std::string reply = Exchange("GET / HTTP/1.0\r\n\r\n", 5000);
    if (reply.compare(0, 15, "HTTP/1.0 200 OK") != 0 && reply.compare(0, 15, "HTTP/1.1 200 OK") != 0)
      __builtin_trap();  // the server stopped answering
  }
  return 0;
}
