// POSIX sockets need no start-up.
#include "platform/SocketLibrary.h"

namespace qal {

bool StartSocketLibrary() { return true; }

}  // namespace qal
