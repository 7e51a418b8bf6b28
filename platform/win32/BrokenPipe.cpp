// Windows has no broken-pipe signal: a send to a closed connection fails with
// WSAECONNRESET or WSAECONNABORTED on the calling thread.
#include "platform/BrokenPipe.h"

namespace qal {

void BlockBrokenPipeSignal() {}

}  // namespace qal
