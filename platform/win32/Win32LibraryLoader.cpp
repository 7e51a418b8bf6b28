// The library loader on Windows: LoadLibraryW and GetProcAddress, after the
// checks that every platform's loader makes (platform/CheckedLibraryLoader.h).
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

class CWin32LibraryLoader final : public CCheckedLibraryLoader {
 public:
  using CCheckedLibraryLoader::CCheckedLibraryLoader;

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    if (hLibrary == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
  }

 protected:
  LibraryHandle OpenLibrary(const std::string& strPath, std::string& strError) override {
    HMODULE hModule = ::LoadLibraryW(WideFromUtf8(strPath).c_str());
    if (hModule == nullptr) strError = "cannot load " + strPath + ": " + SystemErrorText(::GetLastError());
    return reinterpret_cast<LibraryHandle>(hModule);
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CWin32LibraryLoader>(std::move(fnNow));
}


}  // namespace qal
