#include "softtoken/CTokenStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "softtoken/CTokenCodec.h"

namespace qal {

namespace {

constexpr char kTokenSuffix[] = ".token";
constexpr char kLockSuffix[] = ".lock";
constexpr char kTempSuffix[] = ".token.tmp";

// Owns one file descriptor.
class CFd {
 public:
  explicit CFd(int fd = -1) : m_fd(fd) {}
  CFd(CFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CFd& operator=(CFd&& other) noexcept {
    if (this != &other) {
      Close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~CFd() { Close(); }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Close() {
    int rc = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};

// Holds an exclusive flock on a token's lock file for its lifetime.
class CFileLock {
 public:
  bool Acquire(const std::string& strPath, std::string& strError) {
    m_fd = CFd(::open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!m_fd.Valid()) {
      strError = "cannot open lock file " + strPath + ": " + std::strerror(errno);
      return false;
    }
    int rc;
    do rc = ::flock(m_fd.Get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      strError = "cannot lock " + strPath + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  CFd m_fd;  // closing the descriptor releases the lock
};

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool ReadFd(const CFd& fd, std::string& out, int& err) {
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
}

// Decoded token files by path, each valid for one version of the file. A
// change is always a new file renamed over the old one, so a version is an
// inode with its size and times; the cache is checked on the open descriptor,
// so the record always belongs to the bytes that descriptor would read. A file
// whose modification time is less than two seconds old is not cached: a
// change written in place (by hand) within one tick of the file system's
// clock could otherwise keep the same times.
class CDecodeCache {
 public:
  bool Find(const std::string& path, const struct stat& st, CTokenRecord& token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(path);
    if (it == m_map.end() || !SameVersion(it->second.m_stat, st)) return false;
    token = it->second.m_token;
    return true;
  }
  void Store(const std::string& path, const struct stat& st, const CTokenRecord& token) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (now.tv_sec - st.st_mtim.tv_sec < 2) {
      m_map.erase(path);
      return;
    }
    if (m_map.size() >= kMaxEntries) m_map.clear();
    m_map[path] = {st, token};
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct SEntry {
    struct stat m_stat;
    CTokenRecord m_token;
  };
  static bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  std::mutex m_mutex;
  std::map<std::string, SEntry> m_map;
};

CDecodeCache& DecodeCache() {
  static CDecodeCache* s_pCache = new CDecodeCache();  // never destroyed: used until the process ends
  return *s_pCache;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

CTokenStore::CTokenStore(std::string strDir) : m_strDir(std::move(strDir)) {
  if (m_strDir.empty()) m_strDir.push_back('.');
}

std::string CTokenStore::FileNameFor(const std::string& strSerial) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : strSerial) {
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(char(c));
    } else if (c == '_' || c == '-') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out + kTokenSuffix;
}

const char* CTokenStore::StatusText(EStoreStatus status) {
  switch (status) {
    case EStoreStatus::Ok: return "ok";
    case EStoreStatus::NotFound: return "no such token";
    case EStoreStatus::Corrupt: return "token file is corrupt";
    case EStoreStatus::Exists: return "a token with this serial number exists";
    case EStoreStatus::IoError: return "token store input/output error";
  }
  return "unknown";
}

std::string CTokenStore::PathOf(const std::string& strSerial, const char* szSuffix) const {
  std::string name = FileNameFor(strSerial);
  name.resize(name.size() - (sizeof kTokenSuffix - 1));
  return m_strDir + "/" + name + szSuffix;
}

EStoreStatus CTokenStore::ReadFile(const std::string& strPath, const std::string* pExpectedSerial,
                                   CTokenRecord& token, std::string& strError) const {
  std::string text;
  int err = 0;
  CFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) err = errno;
  bool bCached = err == 0 && DecodeCache().Find(strPath, st, token);
  if (!bCached && (err != 0 || !ReadFd(fd, text, err))) {
    if (err == ENOENT) {
      strError = pExpectedSerial ? "no token with serial number \"" + *pExpectedSerial + "\"" : "no token file " + strPath;
      return EStoreStatus::NotFound;
    }
    strError = "cannot read " + strPath + ": " + std::strerror(err);
    return EStoreStatus::IoError;
  }
  std::string reason;
  if (!bCached) {
    if (!CTokenCodec::Decode(text, token, reason)) {
      strError = "token file " + strPath + " is corrupt: " + reason;
      return EStoreStatus::Corrupt;
    }
    DecodeCache().Store(strPath, st, token);
  }
  if (pExpectedSerial && token.m_strSerial != *pExpectedSerial) {
    strError = "token file " + strPath + " holds another serial number";
    return EStoreStatus::Corrupt;
  }
  return EStoreStatus::Ok;
}

EStoreStatus CTokenStore::Read(const std::string& strSerial, CTokenRecord& token, std::string& strError) const {
  return ReadFile(PathOf(strSerial, kTokenSuffix), &strSerial, token, strError);
}

std::vector<CStoreEntry> CTokenStore::List() const {
  std::vector<CStoreEntry> entries;
  DIR* dir = ::opendir(m_strDir.c_str());
  if (!dir) return entries;
  while (dirent* ent = ::readdir(dir)) {
    std::string name = ent->d_name;
    if (name.empty() || name[0] == '.' || !EndsWith(name, kTokenSuffix)) continue;
    CStoreEntry entry;
    entry.m_strFile = name;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const CStoreEntry& a, const CStoreEntry& b) { return a.m_strFile < b.m_strFile; });
  for (auto& entry : entries) {
    entry.m_status = ReadFile(m_strDir + "/" + entry.m_strFile, nullptr, entry.m_token, entry.m_strError);
    if (entry.m_status == EStoreStatus::Ok && FileNameFor(entry.m_token.m_strSerial) != entry.m_strFile) {
      entry.m_status = EStoreStatus::Corrupt;
      entry.m_strError = "token file " + entry.m_strFile + " holds another serial number";
    }
  }
  return entries;
}

EStoreStatus CTokenStore::WriteLocked(const CTokenRecord& token, std::string& strError) {
  const std::string tmp = PathOf(token.m_strSerial, kTempSuffix);
  const std::string path = PathOf(token.m_strSerial, kTokenSuffix);
  CFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    strError = Errno("cannot create", tmp);
    return EStoreStatus::IoError;
  }
  if (!WriteAll(fd.Get(), CTokenCodec::Encode(token)) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
    strError = Errno("cannot write", tmp);
    ::unlink(tmp.c_str());
    return EStoreStatus::IoError;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    strError = Errno("cannot replace", path);
    ::unlink(tmp.c_str());
    return EStoreStatus::IoError;
  }
  CFd dirFd(::open(m_strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.Valid() || ::fsync(dirFd.Get()) != 0) {
    strError = Errno("cannot sync folder", m_strDir);
    return EStoreStatus::IoError;
  }
  return EStoreStatus::Ok;
}

EStoreStatus CTokenStore::Create(const CTokenRecord& token, std::string& strError) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(m_strDir).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (::mkdir(m_strDir.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = Errno("cannot create store folder", m_strDir);
    return EStoreStatus::IoError;
  }
  CFileLock lock;
  if (!lock.Acquire(PathOf(token.m_strSerial, kLockSuffix), strError)) return EStoreStatus::IoError;
  struct stat st;
  if (::stat(PathOf(token.m_strSerial, kTokenSuffix).c_str(), &st) == 0) {
    strError = "a token with serial number \"" + token.m_strSerial + "\" already exists";
    return EStoreStatus::Exists;
  }
  return WriteLocked(token, strError);
}

bool CTokenStore::Missing(const std::string& strSerial, std::string& strError) const {
  struct stat st;
  if (::stat(PathOf(strSerial, kTokenSuffix).c_str(), &st) == 0 || errno != ENOENT) return false;
  strError = "no token with serial number \"" + strSerial + "\"";
  return true;
}

EStoreStatus CTokenStore::Update(const std::string& strSerial, const std::function<bool(CTokenRecord&)>& fnChange,
                                 std::string& strError) {
  if (Missing(strSerial, strError)) return EStoreStatus::NotFound;  // no lock file for tokens that do not exist
  CFileLock lock;
  if (!lock.Acquire(PathOf(strSerial, kLockSuffix), strError)) return EStoreStatus::IoError;
  CTokenRecord token;
  EStoreStatus status = Read(strSerial, token, strError);
  if (status != EStoreStatus::Ok) return status;
  if (!fnChange(token)) return EStoreStatus::Ok;
  token.m_strSerial = strSerial;
  return WriteLocked(token, strError);
}

EStoreStatus CTokenStore::Remove(const std::string& strSerial, std::string& strError) {
  if (Missing(strSerial, strError)) return EStoreStatus::NotFound;
  CFileLock lock;
  if (!lock.Acquire(PathOf(strSerial, kLockSuffix), strError)) return EStoreStatus::IoError;
  const std::string path = PathOf(strSerial, kTokenSuffix);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) {
      strError = "no token with serial number \"" + strSerial + "\"";
      return EStoreStatus::NotFound;
    }
    strError = Errno("cannot remove", path);
    return EStoreStatus::IoError;
  }
  CFd dirFd(::open(m_strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Valid()) ::fsync(dirFd.Get());
  return EStoreStatus::Ok;
}

}  // namespace qal
