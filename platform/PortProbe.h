// Who holds a port: a connection to the endpoint (an any-address is reached
// through loopback) that asks for "/" and reads the start of the reply, so
// that "/diagnose" can tell a running service from another program.
#pragma once

#include <string>

#include "platform/Socket.h"

namespace qal {

enum class EPortProbe {
  kNothing,   // no connection: nothing listens there
  kAnswered,  // connected; strHead holds the first bytes of the reply
  kSilent,    // connected, but no reply came within the time
};

// Connecting, sending and reading each give up after timeoutMs. strHead gets
// at most 1024 bytes, up to the end of the reply's header lines.
EPortProbe ProbeListener(const CEndpoint& endpoint, int timeoutMs, std::string& strHead);

}  // namespace qal
