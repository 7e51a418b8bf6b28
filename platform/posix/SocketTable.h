// The kernel's table of TCP sockets, as /proc/net/tcp and /proc/net/tcp6
// show it to every process: each socket's addresses, state, owner and inode.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qal {

struct CTcpSocket {
  int nFamily = 0;                      // AF_INET or AF_INET6
  std::array<uint8_t, 16> local{};      // address bytes in network order (4 for IPv4)
  uint16_t nLocalPort = 0;
  std::array<uint8_t, 16> remote{};
  uint16_t nRemotePort = 0;
  int nState = 0;                       // the kernel's TCP state; 10 is LISTEN
  uid_t uid = 0;
  unsigned long long nInode = 0;
};

inline constexpr int kTcpListen = 10;

// The sockets of both tables; empty when neither can be read.
std::vector<CTcpSocket> ReadTcpSockets();

}  // namespace qal
