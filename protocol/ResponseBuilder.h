// Writes a request record out as the indented JSON reply of a key command.
#pragma once

#include <string>

#include "protocol/RequestRecord.h"

namespace qal {

// "VER" and "errcode" always; "cerdata" for getcer, "signdst" and "pinrtry"
// for getsig, "pinrtry" for verify, "devices" (array or null) for usbkey;
// funname compared without regard to letter case. Members sorted by key,
// three spaces per level, strings byte for byte (only quote, backslash and
// control bytes escaped), a line break after the closing brace.
std::string BuildResponse(const CRequestRecord& record);

}  // namespace qal
