// How the flood tests start the service so that it holds at most kServiceCap
// connections at once: on POSIX with the descriptor limit of many systems,
// 1,024, which it cannot raise (it keeps 64 of them for itself), so that the
// flood outnumbers its descriptors; on Windows, which has no such limit, with
// [setting] maxconnections. The launch lives in posix/CappedService.cpp and
// win32/CappedService.cpp.
#pragma once

#include <string>
#include <vector>

namespace qal::test {

inline constexpr int kServiceCap = 960;

struct CCappedLaunch {
  std::string strProgram;
  std::vector<std::string> vecArgs;
  std::string strSettings;  // more lines of config.ini's [setting]
};

// The program to start, its arguments and settings, for the service at strExe in console mode.
CCappedLaunch CappedServiceLaunch(const std::string& strExe);

}  // namespace qal::test
