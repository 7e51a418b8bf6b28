// The owner of a loopback connection's peer on Linux: the peer's socket is
// the one in the kernel's socket table whose local end is this connection's
// remote end and whose remote end is this connection's local end.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/PeerUser.h"
#include "platform/posix/SocketTable.h"

namespace qal {
namespace {

struct SEnd {
  int nFamily = 0;
  std::array<uint8_t, 16> address{};
  uint16_t nPort = 0;
};

// An IPv4 peer of an IPv6 socket shows as ::ffff:a.b.c.d; its own socket is an IPv4 one.
bool ToEnd(const sockaddr_storage& addr, SEnd& end) {
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    end.nFamily = AF_INET;
    std::memcpy(end.address.data(), &v4->sin_addr, 4);
    end.nPort = ntohs(v4->sin_port);
    return true;
  }
  if (addr.ss_family != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  end.nPort = ntohs(v6->sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    end.nFamily = AF_INET;
    std::memcpy(end.address.data(), reinterpret_cast<const uint8_t*>(&v6->sin6_addr) + 12, 4);
  } else {
    end.nFamily = AF_INET6;
    std::memcpy(end.address.data(), &v6->sin6_addr, 16);
  }
  return true;
}

bool Matches(const SEnd& end, int nFamily, const std::array<uint8_t, 16>& address, uint16_t nPort) {
  return end.nFamily == nFamily && end.address == address && end.nPort == nPort;
}

}  // namespace

EPeerUser PeerUserOf(intptr_t fd) {
  sockaddr_storage local{}, peer{};
  socklen_t nLocal = sizeof local, nPeer = sizeof peer;
  SEnd ours, theirs;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &nLocal) != 0 ||
      getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0 || !ToEnd(local, ours) ||
      !ToEnd(peer, theirs)) {
    return EPeerUser::kUnknown;
  }
  for (const STcpSocket& socket : ReadTcpSockets()) {
    if (Matches(theirs, socket.nFamily, socket.local, socket.nLocalPort) &&
        Matches(ours, socket.nFamily, socket.remote, socket.nRemotePort)) {
      return socket.uid == geteuid() ? EPeerUser::kSame : EPeerUser::kOther;
    }
  }
  return EPeerUser::kUnknown;
}

bool CanTellPeerUser() { return true; }

}  // namespace qal
