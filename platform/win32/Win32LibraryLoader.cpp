// The library loader on Windows: LoadLibraryExW and GetProcAddress, after the
// checks that every platform's loader makes (platform/CheckedLibraryLoader.h).
//
// A vendor library is loaded with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32: the DLLs it needs in turn are looked for in
// its own folder (which passed the same trust check) and in the system
// folder, never in the current folder or on PATH, where any user could plant
// one. Vendors that keep their helper DLLs beside their library are served by
// the first of the two.
//
// From before the trust check until the load, the file is held open with read
// sharing only, so that no other program can write, replace or rename it in
// between: what was checked is what is loaded.
//
// The path is a UTF-8 text (the executable's folder comes from
// GetModuleFileNameW), so it is loaded through the wide call: the ANSI one
// would garble a folder name outside the machine's code page. Modules are
// never passed to FreeLibrary, so a vendor library stays loaded for the life
// of the process; loading the same path again counts one more reference to
// the module that is loaded already.
#include <windows.h>

#include "platform/CheckedLibraryLoader.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

constexpr DWORD kVendorSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The full path: the search in the library's own folder needs one.
std::wstring FullWidePath(const std::string& strPath) {
  const std::wstring strWide = WideFromUtf8(strPath);
  const DWORD cch = ::GetFullPathNameW(strWide.c_str(), 0, nullptr, nullptr);
  std::wstring strFull(cch, L'\0');
  if (cch == 0 || ::GetFullPathNameW(strWide.c_str(), cch, strFull.data(), nullptr) >= cch) return strWide;
  strFull.resize(cch - 1);
  return strFull;
}

class CWin32LibraryLoader final : public CCheckedLibraryLoader {
 public:
  using CCheckedLibraryLoader::CCheckedLibraryLoader;

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    if (hLibrary == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
  }

 protected:
  LibraryHandle OpenLibrary(const std::string& strPath, const std::string& strResolved,
                            std::string& strError) override {
    // strResolved is strPath's full form here; the hold (HoldFile) keeps the file as checked.
    HMODULE hModule = ::LoadLibraryExW(FullWidePath(strPath).c_str(), nullptr, kVendorSearch);
    if (hModule == nullptr) strError = "cannot load " + strPath + ": " + SystemErrorText(::GetLastError());
    return reinterpret_cast<LibraryHandle>(hModule);
  }

  // A missing file is not held (the load then fails on its own); a file that
  // another program has open for writing or deleting is refused.
  bool HoldFile(const std::string& strPath, std::shared_ptr<void>& hold, std::string& strError) override {
    HANDLE hFile = ::CreateFileW(WideFromUtf8(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile != INVALID_HANDLE_VALUE) {
      hold = std::shared_ptr<void>(hFile, &::CloseHandle);
      return true;
    }
    const DWORD dwError = ::GetLastError();
    if (dwError != ERROR_SHARING_VIOLATION) return true;
    strError = strPath + " is open for changing by another program: " + SystemErrorText(dwError);
    return false;
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CWin32LibraryLoader>(std::move(fnNow));
}


}  // namespace qal
