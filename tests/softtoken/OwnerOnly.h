// Whether only the owner (and, on Windows, the system and the administrators)
// may use a file or folder: the store folder's promise, in the terms of each
// platform's permissions (tests/softtoken/posix/, tests/softtoken/win32/).
#pragma once

#include <string>

namespace qal::test {

// True when strPath grants access to its owner alone (POSIX mode 0700), or
// when its access list lets in none of everyone, the authenticated users and
// the users group (Windows).
bool IsOwnerOnly(const std::string& strPath);

}  // namespace qal::test
