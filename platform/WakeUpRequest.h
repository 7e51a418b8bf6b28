// The request that wakes a server's event loop at a stop: a connection to its
// own listener carrying one short HTTP request.
#pragma once

#include "platform/Endpoint.h"

namespace qal {

// Sends "GET /shutdown HTTP/1.0" to the endpoint (an any-address listener is
// reached through loopback) and closes the connection without waiting for a
// reply. Connecting and sending give up after timeoutMs each; every failure is
// ignored: the connection itself is what wakes the server's loop.
void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs);

}  // namespace qal
