// config.ini as the service and its commands read it: only when no other user
// could have written or swapped it (FileTrust.h).
#pragma once

#include <string>

#include "base/IniFile.h"
#include "platform/FileTrust.h"

namespace qal {

// Reads the file at strPath into ini when it is trusted. A missing file, and
// a refused one (strWhy then names the file or folder and says why), leave
// ini as it was: the defaults hold. Returns what the trust check found.
[[nodiscard]] ETrust LoadTrustedConfig(const std::string& strPath, CIniFile& ini, std::string& strWhy);

}  // namespace qal
