// The store folder on POSIX systems: flock on lock files, a replacement by
// fsync and rename with an fsync of the folder, versions from fstat.
//
// The folder is opened once as a directory, after the ownership check of
// platform/FileTrust.h, and every file is reached relative to that descriptor,
// so a folder renamed or swapped afterwards is not followed. Lock files and
// temporary files are opened without following links; a temporary file is
// created exclusively under a name of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include "base/HexDigits.h"
#include "platform/FileTrust.h"
#include "platform/posix/CUniqueFd.h"
#include "platform/posix/FdIo.h"
#include "platform/posix/PosixFileVersion.h"
#include "softtoken/IStoreFolder.h"

namespace qal {
namespace {

std::string ErrnoText(const std::string& strWhat, const std::string& strPath, int nErr = errno) {
  return strWhat + " " + strPath + ": " + std::strerror(nErr);
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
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

// A name for a temporary file that no other writer uses: strBase, a dot and
// sixteen random hexadecimal digits.
std::string UniqueName(const std::string& strBase) {
  static thread_local std::mt19937_64 s_random{std::random_device{}()};
  std::string name = strBase + ".";
  uint64_t n = s_random();
  for (int i = 0; i < 16; ++i, n >>= 4) name += HexDigit(static_cast<unsigned>(n), true);
  return name;
}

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
      return EFileStatus::kIoError;
    }
    return Folder(strError) >= 0 ? EFileStatus::kOk : EFileStatus::kIoError;
  }

  EFileStatus CheckFolder(std::string& strError) override {
    int fdDir = Folder(strError);
    if (fdDir >= 0) return EFileStatus::kOk;
    return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
  }

  std::unique_ptr<IFolderLock> Lock(const std::string& strName, std::string& strError) override {
    const std::string strLockPath = PathOf(strName);
    int fdDir = Folder(strError);
    if (fdDir < 0) {
      if (strError.empty()) strError = ErrnoText("cannot open lock file", strLockPath, ENOENT);
      return nullptr;
    }
    CUniqueFd fd(::openat(fdDir, strName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (!fd.Valid()) {
      strError = ErrnoText("cannot open lock file", strLockPath);
      return nullptr;
    }
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      strError = "cannot use lock file " + strLockPath + ": not a regular file";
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
    int fdDir = Folder(strError);
    if (fdDir < 0) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    CUniqueFd fd(::openat(fdDir, strName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return ReadFailure(strFilePath, strError);
    version = VersionFromStat(st);
    if (fnKnown && fnKnown(version)) return EFileStatus::kOk;
    if (!ReadAll(fd.Get(), strData)) return ReadFailure(strFilePath, strError);
    return EFileStatus::kOk;
  }

  EFileStatus StatFile(const std::string& strName, CFileVersion& version) override {
    std::string strError;
    int fdDir = Folder(strError);
    if (fdDir < 0) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    struct stat st;
    if (::fstatat(fdDir, strName.c_str(), &st, 0) != 0) return errno == ENOENT ? EFileStatus::kNotFound : EFileStatus::kIoError;
    version = VersionFromStat(st);
    return EFileStatus::kOk;
  }

  // POSIX file systems give a directory a new modification and change time
  // whenever an entry is added, removed or renamed in it.
  bool FolderVersion(CFileVersion& version) override {
    std::string strError;
    int fdDir = Folder(strError);
    struct stat st;
    if (fdDir < 0 || ::fstat(fdDir, &st) != 0) return false;
    version = VersionFromStat(st);
    return true;
  }

  EFileStatus ReplaceFile(const std::string& strName, const std::string& strTempName, const std::string& strData,
                          std::string& strError) override {
    const std::string strTarget = PathOf(strName);
    int fdDir = Folder(strError);
    if (fdDir < 0) {
      if (strError.empty()) strError = ErrnoText("cannot create", PathOf(strTempName), ENOENT);
      return EFileStatus::kIoError;
    }
    std::string strTemp;
    CUniqueFd fd;
    for (int nTry = 0; nTry < 8 && !fd.Valid(); ++nTry) {
      strTemp = UniqueName(strTempName);
      fd = CUniqueFd(::openat(fdDir, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.Valid() && errno != EEXIST) break;
    }
    if (!fd.Valid()) {
      strError = ErrnoText("cannot create", PathOf(strTemp));
      return EFileStatus::kIoError;
    }
    if (!WriteAll(fd.Get(), strData) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
      strError = ErrnoText("cannot write", PathOf(strTemp));
      ::unlinkat(fdDir, strTemp.c_str(), 0);
      return EFileStatus::kIoError;
    }
    if (::renameat(fdDir, strTemp.c_str(), fdDir, strName.c_str()) != 0) {
      strError = ErrnoText("cannot replace", strTarget);
      ::unlinkat(fdDir, strTemp.c_str(), 0);
      return EFileStatus::kIoError;
    }
    if (::fsync(fdDir) != 0) {
      strError = ErrnoText("cannot sync folder", m_strPath);
      return EFileStatus::kIoError;
    }
    return EFileStatus::kOk;
  }

  EFileStatus Stat(const std::string& strName) override {
    CFileVersion version;
    return StatFile(strName, version);
  }

  EFileStatus RemoveFile(const std::string& strName, std::string& strError) override {
    const std::string strFilePath = PathOf(strName);
    int fdDir = Folder(strError);
    if (fdDir < 0) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    if (::unlinkat(fdDir, strName.c_str(), 0) != 0) {
      if (errno == ENOENT) return EFileStatus::kNotFound;
      strError = ErrnoText("cannot remove", strFilePath);
      return EFileStatus::kIoError;
    }
    (void)::fsync(fdDir);
    return EFileStatus::kOk;
  }

  std::vector<std::string> List(const std::string& strSuffix) override {
    std::vector<std::string> vecNames;
    std::string strError;
    int fdDir = Folder(strError);
    if (fdDir < 0) return vecNames;
    // A descriptor of its own for the listing, which closedir closes.
    std::unique_ptr<DIR, CDirClose> pDir(::fdopendir(::openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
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
    if (nErr == ENOENT) return EFileStatus::kNotFound;
    strError = ErrnoText("cannot read", strFilePath, nErr);
    return EFileStatus::kIoError;
  }

  // The folder's descriptor, opened and checked on first use and then kept for
  // the object's life. -1 with strError empty when the folder does not exist
  // (yet); -1 with the reason when it cannot be opened or is not to be trusted.
  int Folder(std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fdDir.Valid()) return m_fdDir.Get();
    std::string strWhy, strResolved;
    switch (CheckTrustedFolder(m_strPath, strWhy, &strResolved)) {
      case ETrust::kMissing:
        return -1;
      case ETrust::kRefused:
        strError = "store folder refused: " + strWhy;
        return -1;
      case ETrust::kTrusted:
        break;
    }
    // By the resolved path, which holds no link: the folder opened is the one checked.
    CUniqueFd fd(::open(strResolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
      strError = ErrnoText("cannot open store folder", m_strPath);
      return -1;
    }
    // The folder opened is the one checked: same owner rules, read from the descriptor.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      strError = "store folder refused: " + m_strPath + " changed while it was opened";
      return -1;
    }
    m_fdDir = std::move(fd);
    return m_fdDir.Get();
  }

  const std::string m_strPath;
  std::mutex m_mutex;  // guards the opening of m_fdDir
  CUniqueFd m_fdDir;
};

}  // namespace

std::unique_ptr<IStoreFolder> OpenStoreFolder(const std::string& strPath) {
  return std::make_unique<CPosixStoreFolder>(strPath);
}

}  // namespace qal
