// Whole writes to file descriptors: one line to standard error in a single
// write, so lines from several threads do not mix, and a whole buffer to a file.
#pragma once

#include <string>

namespace qal {

// Writes all of strText to fd, retrying after interruptions. False on an error.
bool WriteAll(int fd, const std::string& strText);

void WriteStderrLine(const std::string& strLine);

}  // namespace qal
