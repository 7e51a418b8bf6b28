// Module paths on Windows: GetModuleFileNameW of the executable, and of the
// module that GetModuleHandleExW finds for an address. Paths are given as
// UTF-8 (platform/win32/Win32Text.h); they are absolute already.
#include "platform/ModulePath.h"

#include <windows.h>

#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// The file of hModule (null: the executable); empty when it cannot be read.
std::string ModuleFileName(HMODULE hModule) {
  std::wstring strPath(MAX_PATH, L'\0');
  for (;;) {
    const DWORD dwLength = ::GetModuleFileNameW(hModule, strPath.data(), DWORD(strPath.size()));
    if (dwLength == 0) return std::string();
    if (dwLength < strPath.size()) {
      strPath.resize(dwLength);
      return Utf8FromWide(strPath);
    }
    if (strPath.size() >= 32768) return std::string();  // longer than any Windows path
    strPath.resize(strPath.size() * 2);
  }
}

}  // namespace

std::string GetExecutablePath() { return ModuleFileName(nullptr); }

const std::string& GetExecutableFolder() {
  static const std::string s_strFolder = [] {
    std::string strPath = GetExecutablePath();
    return strPath.substr(0, strPath.find_last_of("\\/") + 1);
  }();
  return s_strFolder;
}

std::string GetModulePathOf(const void* pAddress) {
  HMODULE hModule = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(pAddress), &hModule))
    return std::string();
  return ModuleFileName(hModule);
}

}  // namespace qal
