// Module paths on Linux: /proc/self/exe for the executable, dladdr for the
// file that holds an address.
#include "platform/ModulePath.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qal {

std::string GetExecutablePath() {
  char szPath[PATH_MAX];
  ssize_t nLen = readlink("/proc/self/exe", szPath, sizeof(szPath));
  if (nLen <= 0 || static_cast<size_t>(nLen) >= sizeof(szPath)) return std::string();
  return std::string(szPath, static_cast<size_t>(nLen));
}

const std::string& GetExecutableFolder() {
  static const std::string s_strFolder = [] {
    std::string strPath = GetExecutablePath();
    return strPath.substr(0, strPath.rfind('/') + 1);
  }();
  return s_strFolder;
}

std::string GetModulePathOf(const void* pAddress) {
  Dl_info info{};
  if (dladdr(pAddress, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::string();
  std::string strPath = info.dli_fname;
  if (strPath[0] != '/') {
    // Loaded by a relative path: anchor it now, so that a later chdir does not move it.
    char szCwd[PATH_MAX];
    if (::getcwd(szCwd, sizeof szCwd)) strPath = std::string(szCwd) + "/" + strPath;
  }
  return strPath;
}

}  // namespace qal
