// Windows tells no owner of a connection's peer here: the check of the
// peer's user is a Linux one, and every peer counts as unknown.
#include "platform/PeerUser.h"

namespace qal {

EPeerUser PeerUserOf(intptr_t) { return EPeerUser::kUnknown; }

bool CanTellPeerUser() { return false; }

}  // namespace qal
