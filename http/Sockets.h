// The socket-level pieces of the server: its own listening endpoint (read back
// from the bound socket, the target of the wake-up request) and the signal
// set-up of the server thread.
#pragma once

#include <cstdint>
#include <string>

namespace qal {

struct CEndpoint {
  std::string strHost;  // numeric address text
  int nPort = 0;
};

// The address and port that socket fd is bound to. False when they cannot be read.
[[nodiscard]] bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint);

// Sends "GET /shutdown HTTP/1.0" to the endpoint (an any-address listener is
// reached through loopback) and closes the connection without waiting for a
// reply. Connecting and sending give up after timeoutMs each; every failure is
// ignored: the connection itself is what wakes the server's loop.
void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs);

// Blocks SIGPIPE on the calling thread, so that writing a reply to a peer that
// has gone away fails with EPIPE instead of ending the process.
void BlockBrokenPipeSignal();

}  // namespace qal
