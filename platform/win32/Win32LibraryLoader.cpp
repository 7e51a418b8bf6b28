// The library loader on Windows: LoadLibraryW and GetProcAddress.
//
// The path is a UTF-8 text (the executable's folder comes from
// GetModuleFileNameW), so it is loaded through the wide call: the ANSI one
// would garble a folder name outside the machine's code page. Modules are
// never passed to FreeLibrary, so a vendor library stays loaded for the life
// of the process; loading the same path again counts one more reference to
// the module that is loaded already.
#include <windows.h>

#include "platform/ILibraryLoader.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

class CWin32LibraryLoader final : public ILibraryLoader {
 public:
  LibraryHandle Load(const std::string& strPath, std::string* pError) override {
    HMODULE hModule = ::LoadLibraryW(WideFromUtf8(strPath).c_str());
    if (hModule == nullptr && pError != nullptr) {
      *pError = "cannot load " + strPath + ": " + SystemErrorText(::GetLastError());
    }
    return reinterpret_cast<LibraryHandle>(hModule);
  }

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    if (hLibrary == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
  }
};

}  // namespace

ILibraryLoader& SystemLibraryLoader() {
  static CWin32LibraryLoader s_loader;
  return s_loader;
}

}  // namespace qal
