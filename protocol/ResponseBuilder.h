// Writes a request record out as the indented JSON reply of a key command.
#pragma once

#include <string>

#include "protocol/RequestRecord.h"

namespace qal {

// The members of a key command's reply besides "VER" and "errcode", which
// every reply has; a command's row in the command table names its own.
enum EReplyMember : unsigned {
  kReplyCerdata = 1u << 0,
  kReplyDevices = 1u << 1,  // the device list: an array, or null when it is empty
  kReplyPinrtry = 1u << 2,
  kReplySigndst = 1u << 3,
};

// "VER", "errcode" and the members in nMembers (EReplyMember bits). Members
// sorted by key, three spaces per level, strings byte for byte (only quote,
// backslash and control bytes escaped), a line break after the closing brace.
std::string BuildResponse(const CRequestRecord& record, unsigned nMembers);

}  // namespace qal
