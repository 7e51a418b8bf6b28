#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "tests/service/SocketEventWords.h"

namespace qal::test {

int AddressInUseError() { return EADDRINUSE; }

int AddressUnavailableError() { return EADDRNOTAVAIL; }

// The user by name and uid, and this process by its pid (the program's name
// between them is the test runner's).
std::vector<std::string> HolderWordsForThisProcess() {
  const passwd* pUser = getpwuid(geteuid());
  const std::string strUser = pUser != nullptr ? pUser->pw_name : std::to_string(geteuid());
  return {"(held by user " + strUser + " (uid " + std::to_string(geteuid()) + "), program ",
          "(pid " + std::to_string(getpid()) + "))"};
}

}  // namespace qal::test
