// Who holds a TCP port that the service could not bind: the user and, when
// this process may see it, the program whose socket listens there. For the
// event that reports the failure.
#pragma once

#include <string>

namespace qal {

// "held by user alice (uid 1001), program nc (pid 4242)" for the socket that
// listens on strHost (a numeric address) or on every address, at nPort; the
// program is left out when the system does not tell it ("held by user alice
// (uid 1001)"). Empty when nothing is known.
std::string DescribePortHolder(const std::string& strHost, int nPort);

}  // namespace qal
