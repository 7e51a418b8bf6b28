// Whose program is at the other end of a loopback connection: the service
// runs commands only for programs of its own user ([security] sameuser), so
// that another user of the machine cannot reach its keys.
#pragma once

#include <cstdint>

namespace qal {

enum class EPeerUser {
  kSame,     // the peer's socket belongs to the user this process runs as
  kOther,    // it belongs to another user
  kUnknown,  // the system does not tell (the caller refuses then)
};

// The owner of the socket at the other end of the connected socket fd (a
// descriptor or a socket handle, as libevent's evutil_socket_t holds it).
EPeerUser PeerUserOf(intptr_t fd);

// Whether this platform can tell the owner of a connection's peer at all.
bool CanTellPeerUser();

}  // namespace qal
