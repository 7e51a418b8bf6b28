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
  LibraryHandle OpenLibrary(const std::string& strPath, const std::string& strResolved,
                            std::string& strError) override {
    HMODULE hModule = ::LoadLibraryW(WideFromUtf8(strResolved).c_str());
    if (hModule == nullptr) strError = "cannot load " + strPath + ": " + SystemErrorText(::GetLastError());
    return reinterpret_cast<LibraryHandle>(hModule);
  }

  // A handle that shares the file for reading only: while it is open, from
  // before the check until after the load, nobody can write, rename or
  // delete the file, so the library loaded is the file checked.
  std::shared_ptr<void> HoldForLoad(const std::string& strPath) override {
    HANDLE hFile = ::CreateFileW(WideFromUtf8(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return nullptr;
    return std::shared_ptr<void>(hFile, [](void* h) { ::CloseHandle(h); });
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CWin32LibraryLoader>(std::move(fnNow));
}


}  // namespace qal
