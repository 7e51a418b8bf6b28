// qal-port-squatter.exe PORT: holds 127.0.0.1:PORT the way another program on
// a shared machine would try to take the service's port (a listener with
// SO_REUSEADDR), prints "holding PORT" once it listens, and ends at the first
// connection or after 60 s, whichever comes first.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qal-port-squatter PORT\n");
    return 2;
  }
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL bOn = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn), sizeof bOn);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
    std::fprintf(stderr, "qal-port-squatter: cannot hold port %s (error %d)\n", argv[1], ::WSAGetLastError());
    return 1;
  }
  std::printf("holding %s\n", argv[1]);
  std::fflush(stdout);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{60, 0};
  ::select(0, &set, nullptr, nullptr, &tv);
  ::closesocket(s);
  ::WSACleanup();
  return 0;
}
