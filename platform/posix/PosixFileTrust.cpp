// The ownership and permission checks on Linux, in the manner of OpenSSH's
// safe_path: the path is walked from "/" one name at a time, as the kernel
// would resolve it, and every folder met on the way is checked, those on the
// way to each symbolic link met as much as those on the way to its target;
// each link must itself belong to root or to the service's user. What comes
// out is the path with every link resolved, all of whose folders have been
// checked: no other user can change what it names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/FileTrust.h"
#include "platform/posix/PosixFileTrust.h"

namespace qal {
namespace {

// More links than this on one path: a loop, as the kernel's ELOOP.
constexpr int kMaxLinks = 40;

std::string Join(const std::string& strFolder, const std::string& strName) {
  return strFolder == "/" ? "/" + strName : strFolder + "/" + strName;
}

std::string ParentOf(const std::string& strPath) {
  size_t pos = strPath.find_last_of('/');
  return pos == 0 || pos == std::string::npos ? "/" : strPath.substr(0, pos);
}

// Why st, the status of strPath, is not safe; empty when it is.
std::string Unsafe(const std::string& strPath, const struct stat& st, bool bFolder) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return strPath + " is owned by user " + std::to_string(st.st_uid) + ", neither root nor user " +
           std::to_string(geteuid()) + " that the service runs as";
  }
  if (S_ISLNK(st.st_mode)) return std::string();  // a link's own mode means nothing
  if (bFolder && (st.st_mode & S_ISVTX) != 0) return std::string();
  if ((st.st_mode & S_IWOTH) != 0) return strPath + " is writable by every user";
  if ((st.st_mode & S_IWGRP) != 0) return strPath + " is writable by its group";
  return std::string();
}

void PushNames(const std::string& strPath, std::deque<std::string>& names) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= strPath.size()) {
    size_t end = strPath.find('/', pos);
    if (end == std::string::npos) end = strPath.size();
    if (end > pos) parts.push_back(strPath.substr(pos, end - pos));
    pos = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) names.push_front(*it);
}

class CWalk {
 public:
  CWalk(bool bFolder, std::string& strWhy) : m_bFolder(bFolder), m_strWhy(strWhy) {}

  ETrust Run(const std::string& strPath, std::string& strResolved) {
    std::string strStart = strPath;
    if (strStart.empty() || strStart.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return Fail("cannot resolve " + strPath);
      strStart = std::string(cwd) + "/" + strStart;
    }
    std::deque<std::string> names;
    PushNames(strStart, names);
    std::string current = "/";
    if (!CheckFolder(current)) return ETrust::kRefused;
    int nLinks = 0;
    while (!names.empty()) {
      const std::string name = names.front();
      names.pop_front();
      if (name == ".") continue;
      if (name == "..") {
        current = ParentOf(current);  // checked already on the way down
        continue;
      }
      const std::string next = Join(current, name);
      struct stat st;
      if (lstat(next.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ETrust::kMissing;
        return Fail("cannot check " + next + ": " + std::strerror(errno));
      }
      if (S_ISLNK(st.st_mode)) {
        // The link's folder is checked; the link itself must be of a trusted user.
        if (!(m_strWhy = Unsafe(next, st, false)).empty()) return ETrust::kRefused;
        if (++nLinks > kMaxLinks) return Fail("cannot resolve " + strPath + ": too many links");
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Fail("cannot read the link " + next);
        target.resize(static_cast<size_t>(n));
        if (target.front() == '/') current = "/";
        PushNames(target, names);
        continue;
      }
      const bool bLast = names.empty();
      if (!bLast || m_bFolder) {
        if (!S_ISDIR(st.st_mode)) {
          if (bLast) return Fail(strPath + " is not a folder");
          return ETrust::kMissing;  // a file where a folder should be: as ENOTDIR
        }
      } else if (!S_ISREG(st.st_mode)) {
        return Fail(strPath + " is not a regular file");
      }
      const std::string shown = bLast && next != strPath ? strPath + " (" + next + ")" : next;
      if (!(m_strWhy = Unsafe(shown, st, S_ISDIR(st.st_mode))).empty()) return ETrust::kRefused;
      current = next;
    }
    if (current == "/" && !m_bFolder) return Fail(strPath + " is not a regular file");
    strResolved = current;
    return ETrust::kTrusted;
  }

 private:
  bool CheckFolder(const std::string& strFolder) {
    struct stat st;
    if (lstat(strFolder.c_str(), &st) != 0) {
      m_strWhy = "cannot check " + strFolder + ": " + std::strerror(errno);
      return false;
    }
    m_strWhy = Unsafe(strFolder, st, true);
    return m_strWhy.empty();
  }
  ETrust Fail(const std::string& strWhy) {
    m_strWhy = strWhy;
    return ETrust::kRefused;
  }

  const bool m_bFolder;
  std::string& m_strWhy;
};

}  // namespace

ETrust CheckTrustedFile(const std::string& strPath, std::string& strWhy, std::string* pResolved) {
  std::string resolved;
  strWhy.clear();
  const ETrust trust = CWalk(false, strWhy).Run(strPath, resolved);
  if (pResolved != nullptr) *pResolved = trust == ETrust::kTrusted ? resolved : std::string();
  return trust;
}

ETrust CheckTrustedFolder(const std::string& strPath, std::string& strWhy, std::string* pResolved) {
  std::string resolved;
  strWhy.clear();
  const ETrust trust = CWalk(true, strWhy).Run(strPath, resolved);
  if (pResolved != nullptr) *pResolved = trust == ETrust::kTrusted ? resolved : std::string();
  return trust;
}

bool SameTrustedFile(intptr_t fd, const std::string& strResolved, std::string& strWhy) {
  struct stat stOpen, stPath;
  if (fstat(static_cast<int>(fd), &stOpen) != 0 || stat(strResolved.c_str(), &stPath) != 0) {
    strWhy = "cannot check " + strResolved + ": " + std::strerror(errno);
    return false;
  }
  if (stOpen.st_dev != stPath.st_dev || stOpen.st_ino != stPath.st_ino) {
    strWhy = strResolved + " changed while it was opened";
    return false;
  }
  strWhy = Unsafe(strResolved, stOpen, S_ISDIR(stOpen.st_mode));
  return strWhy.empty();
}

}  // namespace qal
