// The owner of a loopback connection's peer on Linux: the peer's socket is
// the one in the kernel's socket table whose local end is this connection's
// remote end and whose remote end is this connection's local end. It is
// asked for by those ends through sock_diag (one exact look-up, however many
// sockets there are); the text tables of /proc/net serve when that fails.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/PeerUser.h"
#include "platform/posix/CUniqueFd.h"
#include "platform/posix/SocketTable.h"

namespace qal {
namespace {

struct CEnd {
  int nFamily = 0;
  std::array<uint8_t, 16> address{};
  uint16_t nPort = 0;
};

// An IPv4 peer of an IPv6 socket shows as ::ffff:a.b.c.d; its own socket is an IPv4 one.
bool ToEnd(const sockaddr_storage& addr, CEnd& end) {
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

bool Matches(const CEnd& end, int nFamily, const std::array<uint8_t, 16>& address, uint16_t nPort) {
  return end.nFamily == nFamily && end.address == address && end.nPort == nPort;
}

// The owner of the socket whose ends are theirs (local) and ours (remote),
// by sock_diag; nullopt when the kernel cannot be asked or does not answer.
std::optional<EPeerUser> AskSockDiag(const CEnd& theirs, const CEnd& ours) {
  CUniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.Valid()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(theirs.nFamily);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(theirs.nPort);
  message.request.id.idiag_dport = htons(ours.nPort);
  std::memcpy(message.request.id.idiag_src, theirs.address.data(), 16);
  std::memcpy(message.request.id.idiag_dst, ours.address.data(), 16);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  timeval wait{1, 0};
  (void)setsockopt(nl.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const ssize_t n = recv(nl.Get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
  if (!NLMSG_OK(reply, static_cast<unsigned>(n))) return std::nullopt;
  if (reply->nlmsg_type == NLMSG_ERROR) {
    // No such socket: it has gone (or never was); the kernel knows no owner.
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
    if (error->error == -ENOENT) return EPeerUser::kUnknown;
    return std::nullopt;
  }
  if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  // A socket that its program has already closed shows inode 0 and uid 0.
  if (socketInfo->idiag_inode == 0) return EPeerUser::kUnknown;
  return socketInfo->idiag_uid == geteuid() ? EPeerUser::kSame : EPeerUser::kOther;
}

}  // namespace

EPeerUser PeerUserOf(intptr_t fd) {
  sockaddr_storage local{}, peer{};
  socklen_t nLocal = sizeof local, nPeer = sizeof peer;
  CEnd ours, theirs;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &nLocal) != 0 ||
      getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0 || !ToEnd(local, ours) ||
      !ToEnd(peer, theirs)) {
    return EPeerUser::kUnknown;
  }
  if (const std::optional<EPeerUser> asked = AskSockDiag(theirs, ours)) return *asked;
  for (const CTcpSocket& socket : ReadTcpSockets()) {
    if (Matches(theirs, socket.nFamily, socket.local, socket.nLocalPort) &&
        Matches(ours, socket.nFamily, socket.remote, socket.nRemotePort)) {
      // A socket that its program has already closed shows inode 0 and uid 0.
      if (socket.nInode == 0) return EPeerUser::kUnknown;
      return socket.uid == geteuid() ? EPeerUser::kSame : EPeerUser::kOther;
    }
  }
  return EPeerUser::kUnknown;
}

bool CanTellPeerUser() { return true; }

}  // namespace qal
