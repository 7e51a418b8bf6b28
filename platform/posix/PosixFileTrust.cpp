// The ownership and permission checks on Linux: stat on the file and on each
// folder from it up to "/".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/FileTrust.h"

namespace qal {
namespace {

// The path with every link and "." or ".." resolved; empty when it cannot be.
std::string RealPath(const std::string& strPath) {
  std::unique_ptr<char, decltype(&std::free)> pReal(realpath(strPath.c_str(), nullptr), &std::free);
  return pReal ? std::string(pReal.get()) : std::string();
}

std::string ParentOf(const std::string& strPath) {
  size_t pos = strPath.find_last_of('/');
  if (pos == std::string::npos) return ".";
  return pos == 0 ? "/" : strPath.substr(0, pos);
}

// Why st, the status of strPath, is not safe; empty when it is.
std::string Unsafe(const std::string& strPath, const struct stat& st, bool bFolder) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return strPath + " is owned by user " + std::to_string(st.st_uid) + ", neither root nor user " +
           std::to_string(geteuid()) + " that the service runs as";
  }
  if (bFolder && (st.st_mode & S_ISVTX) != 0) return std::string();
  if ((st.st_mode & S_IWOTH) != 0) return strPath + " is writable by every user";
  if ((st.st_mode & S_IWGRP) != 0) return strPath + " is writable by its group";
  return std::string();
}

// Checks each folder from strFolder (a resolved path) up to "/".
bool FoldersSafe(std::string strFolder, std::string& strWhy) {
  for (;;) {
    struct stat st;
    if (stat(strFolder.c_str(), &st) != 0) {
      strWhy = "cannot check " + strFolder + ": " + std::strerror(errno);
      return false;
    }
    strWhy = Unsafe(strFolder, st, true);
    if (!strWhy.empty()) return false;
    if (strFolder == "/") return true;
    strFolder = ParentOf(strFolder);
  }
}

ETrust Check(const std::string& strPath, bool bFolder, std::string& strWhy) {
  struct stat st;
  if (stat(strPath.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ETrust::kMissing;
    strWhy = "cannot check " + strPath + ": " + std::strerror(errno);
    return ETrust::kRefused;
  }
  if (bFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    strWhy = strPath + (bFolder ? " is not a folder" : " is not a regular file");
    return ETrust::kRefused;
  }
  std::string real = RealPath(strPath);
  if (real.empty()) {
    strWhy = "cannot resolve " + strPath + ": " + std::strerror(errno);
    return ETrust::kRefused;
  }
  strWhy = Unsafe(real == strPath ? strPath : strPath + " (" + real + ")", st, bFolder);
  if (!strWhy.empty()) return ETrust::kRefused;
  if (!FoldersSafe(ParentOf(real), strWhy)) return ETrust::kRefused;
  // The folders that hold the path as given: a link there could be replaced.
  std::string linkFolder = RealPath(ParentOf(strPath));
  if (linkFolder.empty()) {
    strWhy = "cannot resolve the folder of " + strPath + ": " + std::strerror(errno);
    return ETrust::kRefused;
  }
  if (linkFolder != ParentOf(real) && !FoldersSafe(linkFolder, strWhy)) return ETrust::kRefused;
  return ETrust::kTrusted;
}

}  // namespace

ETrust CheckTrustedFile(const std::string& strPath, std::string& strWhy) { return Check(strPath, false, strWhy); }

ETrust CheckTrustedFolder(const std::string& strPath, std::string& strWhy) { return Check(strPath, true, strWhy); }

}  // namespace qal
