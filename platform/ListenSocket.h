// The web server's listening socket, made here rather than by libevent so
// that each platform binds it the way it must: on Windows with
// SO_EXCLUSIVEADDRUSE, so that no other program can bind the same port beside
// the service (with plain sharing, a second listener on the port would
// receive some of the pages' connections, PINs included); on Linux with
// SO_REUSEADDR, as libevent binds, so that a restart does not wait for old
// connections to time out.
#pragma once

#include <cstdint>
#include <string>

namespace qal {

inline constexpr intptr_t kNoSocket = -1;

// A non-blocking TCP socket, not inherited by child processes, bound to
// strHost (the first address getaddrinfo gives for it) and nPort and
// listening. kNoSocket on failure, with the system's socket error code
// (errno, or the Winsock error) in nSocketError (0 when the host does not
// resolve).
intptr_t OpenListenSocket(const std::string& strHost, int nPort, int& nSocketError);

// Closes a socket from OpenListenSocket that was not handed on.
void CloseListenSocket(intptr_t fd);

}  // namespace qal
