// A text field of the device record (Struct_DEVINFO): its bytes up to the
// first NUL, or its full width when it has none.
#pragma once

#include <cstring>
#include <string_view>

#include "device/SkfApi.h"

namespace qal {

template <size_t N>
std::string_view FieldText(const CHAR (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

}  // namespace qal
