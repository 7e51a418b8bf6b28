// The store folder on POSIX systems: flock on lock files, a replacement by
// fsync and rename with an fsync of the folder, versions from fstat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/IStoreFolder.h"
#include "platform/posix/CUniqueFd.h"
#include "platform/posix/FdIo.h"

namespace qal {
namespace {

std::string ErrnoText(const std::string& strWhat, const std::string& strPath, int nErr = errno) {
  return strWhat + " " + strPath + ": " + std::strerror(nErr);
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

CFileVersion VersionOf(const struct stat& st) {
  CFileVersion version;
  version.m_nVolume = uint64_t(st.st_dev);
  version.m_nFile = uint64_t(st.st_ino);
  version.m_nSize = uint64_t(st.st_size);
  version.m_nModifiedNs = Nanoseconds(st.st_mtim);
  version.m_nChangedNs = Nanoseconds(st.st_ctim);
  return version;
}

// The lock lasts as long as the descriptor: closing it releases the flock.
class CPosixFolderLock final : public IFolderLock {
 public:
  explicit CPosixFolderLock(CUniqueFd fd) : m_fd(std::move(fd)) {}

 private:
  CUniqueFd m_fd;
};

struct CDirClose {
  void operator()(DIR* pDir) const { ::closedir(pDir); }
};

class CPosixStoreFolder final : public IStoreFolder {
 public:
  explicit CPosixStoreFolder(std::string strPath) : m_strPath(std::move(strPath)) {}

  const std::string& Path() const override { return m_strPath; }

  EFileStatus MakeFolder(std::string& strError) override {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(m_strPath).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(m_strPath.c_str(), 0700) != 0 && errno != EEXIST) {
      strError = ErrnoText("cannot create store folder", m_strPath);
      return EFileStatus::IoError;
    }
    return EFileStatus::Ok;
  }

  std::unique_ptr<IFolderLock> Lock(const std::string& strName, std::string& strError) override {
    const std::string strLockPath = PathOf(strName);
    CUniqueFd fd(::open(strLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      strError = ErrnoText("cannot open lock file", strLockPath);
      return nullptr;
    }
    int rc;
    do rc = ::flock(fd.Get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      strError = ErrnoText("cannot lock", strLockPath);
      return nullptr;
    }
    return std::make_unique<CPosixFolderLock>(std::move(fd));
  }

  EFileStatus ReadFile(const std::string& strName, const std::function<bool(const CFileVersion&)>& fnKnown,
                       CFileVersion& version, std::string& strData, std::string& strError) override {
    strData.clear();
    const std::string strFilePath = PathOf(strName);
    CUniqueFd fd(::open(strFilePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return ReadFailure(strFilePath, strError);
    version = VersionOf(st);
    if (fnKnown && fnKnown(version)) return EFileStatus::Ok;
    if (!ReadAll(fd.Get(), strData)) return ReadFailure(strFilePath, strError);
    return EFileStatus::Ok;
  }

  EFileStatus ReplaceFile(const std::string& strName, const std::string& strTempName, const std::string& strData,
                          std::string& strError) override {
    const std::string strTemp = PathOf(strTempName);
    const std::string strTarget = PathOf(strName);
    CUniqueFd fd(::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      strError = ErrnoText("cannot create", strTemp);
      return EFileStatus::IoError;
    }
    if (!WriteAll(fd.Get(), strData) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
      strError = ErrnoText("cannot write", strTemp);
      ::unlink(strTemp.c_str());
      return EFileStatus::IoError;
    }
    if (::rename(strTemp.c_str(), strTarget.c_str()) != 0) {
      strError = ErrnoText("cannot replace", strTarget);
      ::unlink(strTemp.c_str());
      return EFileStatus::IoError;
    }
    if (!SyncFolder()) {
      strError = ErrnoText("cannot sync folder", m_strPath);
      return EFileStatus::IoError;
    }
    return EFileStatus::Ok;
  }

  EFileStatus Stat(const std::string& strName) override {
    struct stat st;
    if (::stat(PathOf(strName).c_str(), &st) == 0) return EFileStatus::Ok;
    return errno == ENOENT ? EFileStatus::NotFound : EFileStatus::IoError;
  }

  EFileStatus RemoveFile(const std::string& strName, std::string& strError) override {
    const std::string strFilePath = PathOf(strName);
    if (::unlink(strFilePath.c_str()) != 0) {
      if (errno == ENOENT) return EFileStatus::NotFound;
      strError = ErrnoText("cannot remove", strFilePath);
      return EFileStatus::IoError;
    }
    (void)SyncFolder();
    return EFileStatus::Ok;
  }

  std::vector<std::string> List(const std::string& strSuffix) override {
    std::vector<std::string> vecNames;
    std::unique_ptr<DIR, CDirClose> pDir(::opendir(m_strPath.c_str()));
    if (!pDir) return vecNames;
    while (dirent* pEntry = ::readdir(pDir.get())) {
      std::string strName = pEntry->d_name;
      if (strName.empty() || strName[0] == '.' || !EndsWith(strName, strSuffix)) continue;
      vecNames.push_back(std::move(strName));
    }
    return vecNames;
  }

 private:
  std::string PathOf(const std::string& strName) const { return m_strPath + "/" + strName; }

  static EFileStatus ReadFailure(const std::string& strFilePath, std::string& strError) {
    const int nErr = errno;
    if (nErr == ENOENT) return EFileStatus::NotFound;
    strError = ErrnoText("cannot read", strFilePath, nErr);
    return EFileStatus::IoError;
  }

  // Makes the folder's entries (a rename, a removal) durable.
  bool SyncFolder() const {
    CUniqueFd fdDir(::open(m_strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fdDir.Valid() && ::fsync(fdDir.Get()) == 0;
  }

  const std::string m_strPath;
};

}  // namespace

std::unique_ptr<IStoreFolder> OpenStoreFolder(const std::string& strPath) {
  return std::make_unique<CPosixStoreFolder>(strPath);
}

}  // namespace qal
