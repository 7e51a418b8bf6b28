// Whole reads and writes on a file descriptor, retrying after interruptions.
#pragma once

#include <string>

namespace qal {

// Writes all of strText to fd. False on an error (errno tells which).
bool WriteAll(int fd, const std::string& strText);

// Reads fd to its end into strText (replacing what it held). False on an
// error, with errno telling which; strText then holds what was read before it.
bool ReadAll(int fd, std::string& strText);

}  // namespace qal
