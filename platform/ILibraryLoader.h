// Run-time loading of shared libraries, as the device layer loads a vendor's
// SKF library.
//
// A library is loaded by its full path and then stays in the process until
// the process ends: a loaded library is never unloaded, so function addresses
// taken from it stay valid for every object that keeps them. Loading the same
// path again gives the library that is already loaded. Implementations are
// safe to call from any thread.
//
// The system loader loads only files that pass the ownership check of
// platform/FileTrust.h: a file that another user could have written or
// swapped is refused, like a missing one, and reported to the event log. A
// failed load is remembered: the same path fails again at once, without
// another attempt, until its file changes (appears, is replaced, or its
// contents, owner or mode change) or kRetryAfter has passed, so a missing
// vendor library costs next to nothing per request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qal {

class IEventLog;

// How long a failed load is remembered while its file stays as it was.
inline constexpr std::chrono::seconds kRetryAfter{10};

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

  // Where refused files are reported (one warning entry, kEventFileRefused,
  // each time a refusal is found anew); null: nowhere. pLog must outlive the
  // loader's use of it.
  virtual void ReportRefusalsTo(IEventLog* pLog) {}
};

// The loader of this platform. Lives for the life of the process.
ILibraryLoader& SystemLibraryLoader();

// Another loader of this platform, with its own memory of failed loads and
// its own clock for kRetryAfter (tests).
std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow);

}  // namespace qal
