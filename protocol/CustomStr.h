// The fixed reply of "customstr".
#pragma once

#include <string>

namespace qal {

// 6,672 lower-case hexadecimal digits, the same in every build and every call.
const std::string& CustomStrText();

}  // namespace qal
