#include "softtoken/StoreLocation.h"

namespace qal {

std::string StoreDirFor(const std::string& strLibraryPath, const char* szEnvDir) {
  if (szEnvDir && *szEnvDir) return szEnvDir;
  const size_t slash = strLibraryPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = strLibraryPath.rfind('.');
  std::string base = (dot != std::string::npos && dot > nameStart) ? strLibraryPath.substr(0, dot) : strLibraryPath;
  if (base.size() == nameStart) base += "softtoken";  // a path without a file name
  return base + ".tokens";
}

}  // namespace qal
