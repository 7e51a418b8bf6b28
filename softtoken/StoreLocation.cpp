#include "softtoken/StoreLocation.h"

#include <filesystem>

namespace qal {

std::string StoreDirFor(const std::string& strLibraryPath, const char* szEnvDir) {
  if (szEnvDir && *szEnvDir) return szEnvDir;
  // The file name begins after the last separator of the platform's paths
  // ("/" on Linux; "\" or "/" on Windows). The text is UTF-8 on every platform.
  const std::filesystem::path path(std::u8string(strLibraryPath.begin(), strLibraryPath.end()));
  const size_t nameStart = strLibraryPath.size() - path.filename().u8string().size();
  const size_t dot = strLibraryPath.rfind('.');
  std::string base = (dot != std::string::npos && dot > nameStart) ? strLibraryPath.substr(0, dot) : strLibraryPath;
  if (base.size() == nameStart) base += "softtoken";  // a path without a file name
  return base + ".tokens";
}

}  // namespace qal
