#include "platform/FileVersion.h"

#include <sys/stat.h>

#include "platform/posix/PosixFileVersion.h"

namespace qal {
namespace {

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

CFileVersion VersionFromStat(const struct stat& st) {
  CFileVersion version;
  version.m_nVolume = uint64_t(st.st_dev);
  version.m_nFile = uint64_t(st.st_ino);
  version.m_nSize = uint64_t(st.st_size);
  version.m_nModifiedNs = Nanoseconds(st.st_mtim);
  version.m_nChangedNs = Nanoseconds(st.st_ctim);
  return version;
}

bool FileVersionOf(const std::string& strPath, CFileVersion& version) {
  struct stat st;
  if (stat(strPath.c_str(), &st) != 0) {
    version = CFileVersion();
    return false;
  }
  version = VersionFromStat(st);
  return true;
}

}  // namespace qal
