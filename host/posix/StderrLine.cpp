#include "host/StderrLine.h"

#include <unistd.h>

#include "platform/posix/FdIo.h"

namespace qal {

void WriteStderrLine(const std::string& strLine) { (void)WriteAll(STDERR_FILENO, strLine + "\n"); }

}  // namespace qal
