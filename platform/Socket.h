// The sockets of the web server, as the platform provides them: starting the
// system's socket library, a write to a peer that has gone away, the endpoint
// a listener is bound to, and the request that wakes a server's event loop at
// a stop. Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qal {

// Starts the system's socket library on the first call (Winsock 2.2 on
// Windows; nothing elsewhere) and keeps it started until the process exits;
// later calls only give the first call's result. False when it could not be
// started: every socket call then fails, so a listener cannot be set up.
bool StartSocketLibrary();

// Makes a write to a closed connection fail with an error on the calling
// thread instead of ending the process (POSIX blocks SIGPIPE for the thread;
// platforms without that signal need nothing).
void BlockBrokenPipeSignal();

// A listening endpoint: the numeric address and the port a socket is bound
// to, as the server reads them back from its own listener (the real port when
// port 0 was asked for).
struct CEndpoint {
  std::string strHost;  // numeric address text
  int nPort = 0;
};

// "host:port" for a log line, an IPv6 address in brackets ("[::1]:9123").
inline std::string HostPortText(const std::string& strHost, int nPort) {
  const bool bIpv6 = strHost.find(':') != std::string::npos;
  return (bIpv6 ? "[" + strHost + "]" : strHost) + ":" + std::to_string(nPort);
}

// The address and port that the socket fd (a descriptor or a socket handle,
// as libevent's evutil_socket_t holds it) is bound to. False when they cannot
// be read.
[[nodiscard]] bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint);

// True when the peer of the connected, non-blocking socket fd has closed its
// side (or the connection failed); data still unread counts as not closed.
// Reads nothing away.
[[nodiscard]] bool PeerHasClosed(intptr_t fd);

// The addresses of a [setting] host text: separated by commas or blanks, an
// IPv6 address with or without brackets (given back without them), in the
// order written. Never empty: a text that names none gives itself.
std::vector<std::string> ListenHosts(const std::string& strHosts);

// Whether a socket error (errno, or the Winsock error) says that another
// socket holds the address and port.
bool IsAddressInUseError(int nSocketError);

// Whether a socket error says that this machine has no such address, or no
// such address family at all (IPv6 switched off, say).
bool IsAddressUnavailableError(int nSocketError);

// The request that wakes a server's event loop at a stop: sends
// "GET /shutdown HTTP/1.0" to the endpoint (an any-address listener is
// reached through loopback) and closes the connection without waiting for a
// reply. Connecting and sending give up after timeoutMs each; every failure is
// ignored: the connection itself is what wakes the server's loop.
void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs);

}  // namespace qal
