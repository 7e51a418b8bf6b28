// The check of a trusted file once it is open (platform/FileTrust.h): the
// descriptor names the file at the resolved path, and that file passes the
// owner and mode rules, as read from the descriptor itself.
#pragma once

#include <cstdint>
#include <string>

namespace qal {

[[nodiscard]] bool SameTrustedFile(intptr_t fd, const std::string& strResolved, std::string& strWhy);

}  // namespace qal
