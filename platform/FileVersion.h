// One version of a file: which file it is (volume and file number), its size
// and its times, in nanoseconds since 1970-01-01 UTC, filled alike on every
// platform. A replacement makes a new file and so a new version; a change of
// the contents, owner or mode changes the change time. A change written in
// place within one tick of the file system's clock may keep the version.
#pragma once

#include <cstdint>
#include <string>

namespace qal {

struct CFileVersion {
  uint64_t m_nVolume = 0;
  uint64_t m_nFile = 0;
  uint64_t m_nSize = 0;
  int64_t m_nModifiedNs = 0;  // last write of the contents
  int64_t m_nChangedNs = 0;   // last change of the contents or the metadata
  bool operator==(const CFileVersion&) const = default;
};

// The version of the file at strPath (following links); false, with version
// all zero, when there is no file or it cannot be read. Safe from any thread.
bool FileVersionOf(const std::string& strPath, CFileVersion& version);

}  // namespace qal
