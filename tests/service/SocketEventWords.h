// What the service's events 112 and 113 say of an address it could not bind,
// as this platform words it: the system's error codes (whose text libevent
// gives, as in the service) and who holds the port when a socket of this test
// process does. The system calls live in posix/SocketEventWords.cpp and
// win32/SocketEventWords.cpp.
#pragma once

#include <string>
#include <vector>

namespace qal::test {

// The socket errors of a port that another socket holds, and of an address this machine lacks.
int AddressInUseError();
int AddressUnavailableError();

// Texts that must each stand in event 112 when a socket of this process holds the port.
std::vector<std::string> HolderWordsForThisProcess();

}  // namespace qal::test
