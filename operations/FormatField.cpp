#include "operations/FormatField.h"

#include <cstdarg>
#include <cstdio>

#include "device/DeviceField.h"

namespace qal {

void FormatField(std::string& field, const char* format, ...) {
  char buff[4096] = {0};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buff, sizeof buff, format, args);
  va_end(args);
  field = buff;
}

void FormatStatus(std::string& field, ULONG status) {
  if (status == 0) {
    FormatField(field, "%d", 0);
  } else {
    FormatField(field, "0x%08x", static_cast<unsigned>(status));
  }
}

CDeviceEntry DeviceEntryOf(const Struct_DEVINFO& info) {
  return {std::string(FieldText(info.Issuer)), std::string(FieldText(info.Label)),
          std::string(FieldText(info.Manufacturer)), std::string(FieldText(info.SerialNumber))};
}

}  // namespace qal
