/*
 * Runs the service directly and passes the cap as a maxconnections line.
 */
#include "tests/load/CappedService.h"

namespace qal::test {

CCappedLaunch CappedServiceLaunch(const std::string& strExe) {
  return CCappedLaunch{strExe, {"/console"}, "maxconnections=" + std::to_string(kServiceCap) + "\n"};
}

}  // namespace qal::test
