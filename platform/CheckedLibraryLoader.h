// What the system library loaders of every platform share: the ownership
// check before a load (platform/FileTrust.h), the report of a refused file to
// the event log, and the memory of failed loads (ILibraryLoader.h). A
// platform's loader derives from it and only opens libraries and finds their
// functions; a failed load is remembered with the file's version
// (platform/FileVersion.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/FileVersion.h"
#include "platform/ILibraryLoader.h"

namespace qal {

class CCheckedLibraryLoader : public ILibraryLoader {
 public:
  explicit CCheckedLibraryLoader(std::function<std::chrono::steady_clock::time_point()> fnNow)
      : m_fnNow(std::move(fnNow)) {}

  LibraryHandle Load(const std::string& strPath, std::string* pError) final;
  void ReportRefusalsTo(IEventLog* pLog) final;

 protected:
  // Loads the library at strPath for good, by strResolved (the path the
  // check resolved, every folder on it checked): the file is opened once and
  // checked again as opened before it is loaded. Null with the reason (the
  // path and the system's error text) in strError on failure.
  virtual LibraryHandle OpenLibrary(const std::string& strPath, const std::string& strResolved,
                                    std::string& strError) = 0;
  // Keeps the file at strPath from being written, replaced or renamed from
  // before its trust check until it is loaded; the hold ends when hold is
  // released. False, with the reason in strError, when another program has it
  // open for changing. Platforms whose trust rests on owners and modes alone
  // hold nothing and return true.
  virtual bool HoldFile(const std::string& strPath, std::shared_ptr<void>& hold, std::string& strError) {
    return true;
  }

 private:
  struct CFailure {
    CFileVersion m_version;  // of the file the path named; all zero when there was none
    std::chrono::steady_clock::time_point m_at;
    std::string m_strError;
  };

  LibraryHandle Remember(const std::string& strPath, const CFileVersion& version,
                         std::chrono::steady_clock::time_point at, const std::string& strError, std::string* pError);

  std::function<std::chrono::steady_clock::time_point()> m_fnNow;
  std::mutex m_mutex;
  std::unordered_map<std::string, CFailure> m_mapFailures;  // guarded by m_mutex
  IEventLog* m_pLog = nullptr;                              // guarded by m_mutex
};

}  // namespace qal
