// The access and modification times of a file or folder, read and set by the
// tests of the store's kept listings and decoded files (posix/FileTimes.cpp:
// stat and utimensat; win32/FileTimes.cpp: GetFileTime and SetFileTime).
// Setting them changes the change time, as any change of the metadata does.
#pragma once

#include <cstdint>
#include <string>

namespace qal::test {

struct CFileTimes {
  int64_t m_nAccessedNs = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t m_nModifiedNs = 0;
};

bool GetFileTimes(const std::string& strPath, CFileTimes& times);
bool SetFileTimes(const std::string& strPath, const CFileTimes& times);

// Whether the store folder of this platform has a version of its own
// (IStoreFolder::FolderVersion), so that a settled folder's listing is kept:
// on POSIX its times; not on Windows, whose file systems do not all keep a
// folder's times with its entries.
extern const bool kStoreFolderHasVersion;

// Sets both times of strPath an hour back, as on a running system where
// nothing has changed for a while.
bool SetTimesAnHourBack(const std::string& strPath);

}  // namespace qal::test
