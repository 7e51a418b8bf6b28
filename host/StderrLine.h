// One line to standard error in a single write or call, so that lines from several
// threads do not mix.
#pragma once

#include <string>

namespace qal {

void WriteStderrLine(const std::string& strLine);

}  // namespace qal
