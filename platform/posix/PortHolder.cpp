// Who holds a port on Linux: not looked up here.
#include "platform/PortHolder.h"

namespace qal {

std::string DescribePortHolder(const std::string&, int) { return std::string(); }

}  // namespace qal
