// The steps that "getcer", "getsig" and "verify" share: find and connect the
// key that the request names, open the application and, where the command
// needs the key pair, the container. The device object closes whatever is
// open when it is destroyed, on every path.
#pragma once

#include "device/CGmDevice.h"
#include "protocol/RequestRecord.h"

namespace qal {

// The application and container every key command uses.
inline constexpr const char* kApplicationName = "moranvel";
inline constexpr const char* kContainerName = "LAB_USERCERT";

// Connects the key by the record's manufac and sserial, then opens the
// application and, when withContainer, the container. Returns the first
// non-zero status, or 0 with everything open.
[[nodiscard]] ULONG OpenKey(CGmDevice& device, const CRequestRecord& record, bool withContainer);

}  // namespace qal
