// One line to standard error in a single call of the C runtime, which holds
// the stream's lock for the whole call, so that lines from several threads do
// not mix.
#include "host/StderrLine.h"

#include <cstdio>

namespace qal {

void WriteStderrLine(const std::string& strLine) {
  const std::string strText = strLine + "\n";
  std::fwrite(strText.data(), 1, strText.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qal
