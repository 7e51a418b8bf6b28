// The file version of an open handle: volume serial number and file index,
// size, the last write and the change time (FILE_BASIC_INFO), in nanoseconds
// since 1970.
#pragma once

#include <windows.h>

#include "platform/FileVersion.h"

namespace qal {

bool VersionFromHandle(HANDLE hFile, CFileVersion& version);

}  // namespace qal
