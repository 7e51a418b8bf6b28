// The running executable's own path, as the kernel reports it.
#pragma once

#include <string>

namespace qal {

// The absolute path of the running executable; empty when it cannot be read.
std::string GetExecutablePath();

}  // namespace qal
