// Writing numbers into the request record's text fields.
#pragma once

#include <string>

#include "device/SkfApi.h"
#include "protocol/RequestRecord.h"

namespace qal {

// Replaces field with the printf-style formatting of the arguments (at most
// 4,095 characters). Formats in use: "%d" and "0x%08x" for status codes,
// "%u" for retry counts.
void FormatField(std::string& field, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The status-code text of errcode: "0" for success, otherwise "0x" and eight
// lower-case hexadecimal digits.
void FormatStatus(std::string& field, ULONG status);

// The record's entry for one listed device: its text fields up to their first zero byte.
CDeviceEntry DeviceEntryOf(const Struct_DEVINFO& info);

}  // namespace qal
