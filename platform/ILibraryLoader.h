// Run-time loading of shared libraries, as the device layer loads a vendor's
// SKF library.
//
// A library is loaded by its full path and then stays in the process until
// the process ends: a loaded library is never unloaded, so function addresses
// taken from it stay valid for every object that keeps them. Loading the same
// path again gives the library that is already loaded. Implementations are
// safe to call from any thread.
#pragma once

#include <string>

namespace qal {

// An opaque handle of a loaded library. It is never released.
using LibraryHandle = void*;

class ILibraryLoader {
 public:
  virtual ~ILibraryLoader() = default;

  // Loads the library at strPath (or finds it already loaded) and keeps it
  // loaded for the life of the process. Returns its handle; on failure returns
  // null and, when pError is not null, stores the loader's reason there (the
  // path and the system's error text).
  virtual LibraryHandle Load(const std::string& strPath, std::string* pError) = 0;

  // The address of the function that hLibrary exports under szName, or null
  // when the library has no such export.
  virtual void* FindFunction(LibraryHandle hLibrary, const char* szName) = 0;
};

// The loader of this platform. Lives for the life of the process.
ILibraryLoader& SystemLibraryLoader();

}  // namespace qal
