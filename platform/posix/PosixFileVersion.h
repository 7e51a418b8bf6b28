// The file version from what stat or fstat gave: device and inode, size, and
// the modification and status-change times.
#pragma once

#include <sys/stat.h>

#include "platform/FileVersion.h"

namespace qal {

CFileVersion VersionFromStat(const struct stat& st);

}  // namespace qal
