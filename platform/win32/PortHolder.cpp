// Who holds a port on Windows: not looked up yet, so the event names the
// address and the system's reason alone.
#include "platform/PortHolder.h"

namespace qal {

std::string DescribePortHolder(const std::string&, int) { return std::string(); }

}  // namespace qal
