#include "tests/load/CappedService.h"

namespace qal::test {

// Through the shell, whose ulimit sets both limits before it becomes the service.
CCappedLaunch CappedServiceLaunch(const std::string& strExe) {
  const std::string strLimit = std::to_string(kServiceCap + 64);
  return CCappedLaunch{"/bin/sh",
                       {"-c", "ulimit -S -n " + strLimit + " && ulimit -H -n " + strLimit + " && exec \"$0\" /console",
                        strExe},
                       ""};
}

}  // namespace qal::test
