// The store folder on Windows: LockFileEx on lock files, a replacement by
// FlushFileBuffers and MoveFileExW with write-through, versions from the
// file's volume serial number, file index, size and times.
//
// Paths are UTF-8 texts, turned into UTF-16 for the wide calls. Every file is
// opened with all three sharing modes, so that readers (which take no lock)
// never keep a writer from replacing or removing a file.
//
// The folder is checked once (platform/FileTrust.h) and then held open for the
// object's life without delete sharing, so that it cannot be renamed or
// swapped for another while the files in it are used by path. Lock files are
// opened without following links (reparse points); a temporary file is
// created new under a name of its own.
#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include "platform/FileTrust.h"
#include "platform/win32/Win32FileVersion.h"
#include "platform/win32/Win32Text.h"
#include "softtoken/IStoreFolder.h"

namespace qal {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The owner, SYSTEM and the administrators, with nothing inherited from the
// folder above: the store is "readable by its owner only". The files inside
// inherit the same entries.
constexpr wchar_t kOwnerOnlySddl[] = L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// A kernel handle closed on every path.
class CFileHandle {
 public:
  explicit CFileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  CFileHandle(CFileHandle&& other) noexcept : m_h(other.Release()) {}
  CFileHandle& operator=(CFileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      m_h = other.Release();
    }
    return *this;
  }
  ~CFileHandle() { Close(); }

  bool Valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE Get() const { return m_h; }
  HANDLE Release() {
    HANDLE h = m_h;
    m_h = INVALID_HANDLE_VALUE;
    return h;
  }
  // Closes the handle; false when CloseHandle failed (a write may be lost).
  bool Close() {
    if (!Valid()) return true;
    const BOOL bOk = ::CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
    return bOk != 0;
  }

 private:
  HANDLE m_h;
};

struct CFindClose {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

struct CLocalFree {
  void operator()(void* p) const { ::LocalFree(p); }
};

bool IsNotFound(DWORD dwError) { return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND; }

std::string ErrorText(const std::string& strWhat, const std::string& strPath, DWORD dwError = ::GetLastError()) {
  return strWhat + " " + strPath + ": " + SystemErrorText(dwError);
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.

// Reads to the end of the file.
bool ReadAll(HANDLE hFile, uint64_t nSizeHint, std::string& strData) {
  strData.reserve(size_t(nSizeHint));
  char buffer[16384];
  DWORD dwRead = 0;
  for (;;) {
    if (!::ReadFile(hFile, buffer, sizeof buffer, &dwRead, nullptr)) return false;
    if (dwRead == 0) return true;
    strData.append(buffer, dwRead);
  }
}

bool WriteAll(HANDLE hFile, const std::string& strData) {
  size_t nDone = 0;
  while (nDone < strData.size()) {
    DWORD dwWritten = 0;
    const DWORD dwWant = DWORD(std::min<size_t>(strData.size() - nDone, 1 << 20));
    if (!::WriteFile(hFile, strData.data() + nDone, dwWant, &dwWritten, nullptr) || dwWritten == 0) return false;
    nDone += dwWritten;
  }
  return true;
}

// A name for a temporary file that no other writer uses: strBase, a dot and
// sixteen random hexadecimal digits.
std::string UniqueName(const std::string& strBase) {
  static thread_local std::mt19937_64 s_random{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  std::string strName = strBase + ".";
  uint64_t n = s_random();
  for (int i = 0; i < 16; ++i, n >>= 4) strName += kDigits[n & 15];
  return strName;
}

// True for a plain file: not a folder, not a link or other reparse point.
bool IsPlainFile(HANDLE hFile) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(hFile, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The lock lasts as long as the handle; it is released before the handle closes.
class CWin32FolderLock final : public IFolderLock {
 public:
  explicit CWin32FolderLock(CFileHandle file) : m_file(std::move(file)) {}
  ~CWin32FolderLock() override {
    OVERLAPPED overlapped{};
    ::UnlockFileEx(m_file.Get(), 0, 1, 0, &overlapped);
  }

 private:
  CFileHandle m_file;
};

class CWin32StoreFolder final : public IStoreFolder {
 public:
  explicit CWin32StoreFolder(std::string strPath) : m_strPath(std::move(strPath)) {}

  const std::string& Path() const override { return m_strPath; }

  EFileStatus MakeFolder(std::string& strError) override {
    const std::wstring strWide = WideFromUtf8(m_strPath);
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(strWide).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);

    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlySddl, SDDL_REVISION_1, &pDescriptor,
                                                                nullptr)) {
      strError = ErrorText("cannot create store folder", m_strPath);
      return EFileStatus::kIoError;
    }
    std::unique_ptr<void, CLocalFree> descriptorOwner(pDescriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, pDescriptor, FALSE};
    if (!::CreateDirectoryW(strWide.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      strError = ErrorText("cannot create store folder", m_strPath);
      return EFileStatus::kIoError;
    }
    return Folder(strError) ? EFileStatus::kOk : EFileStatus::kIoError;
  }

  EFileStatus CheckFolder(std::string& strError) override {
    if (Folder(strError)) return EFileStatus::kOk;
    return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
  }

  std::unique_ptr<IFolderLock> Lock(const std::string& strName, std::string& strError) override {
    const std::string strLockPath = PathOf(strName);
    if (!Folder(strError)) {
      if (strError.empty()) strError = ErrorText("cannot open lock file", strLockPath, ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, not followed, and then refused.
    CFileHandle file(::CreateFileW(WideFromUtf8(strLockPath).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    if (!file.Valid()) {
      strError = ErrorText("cannot open lock file", strLockPath);
      return nullptr;
    }
    if (!IsPlainFile(file.Get())) {
      strError = "cannot use lock file " + strLockPath + ": not a regular file";
      return nullptr;
    }
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is granted.
    OVERLAPPED overlapped{};
    if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &overlapped)) {
      strError = ErrorText("cannot lock", strLockPath);
      return nullptr;
    }
    return std::make_unique<CWin32FolderLock>(std::move(file));
  }

  EFileStatus ReadFile(const std::string& strName, const std::function<bool(const CFileVersion&)>& fnKnown,
                       CFileVersion& version, std::string& strData, std::string& strError) override {
    strData.clear();
    const std::string strFilePath = PathOf(strName);
    if (!Folder(strError)) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    CFileHandle file(::CreateFileW(WideFromUtf8(strFilePath).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !VersionFromHandle(file.Get(), version)) return ReadFailure(strFilePath, strError);
    if (fnKnown && fnKnown(version)) return EFileStatus::kOk;
    if (!ReadAll(file.Get(), version.m_nSize, strData)) return ReadFailure(strFilePath, strError);
    return EFileStatus::kOk;
  }

  EFileStatus StatFile(const std::string& strName, CFileVersion& version) override {
    std::string strError;
    if (!Folder(strError)) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    // Opened for its attributes only: no data is read and no sharing is denied.
    CFileHandle file(::CreateFileW(WideFromUtf8(PathOf(strName)).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return IsNotFound(::GetLastError()) ? EFileStatus::kNotFound : EFileStatus::kIoError;
    return VersionFromHandle(file.Get(), version) ? EFileStatus::kOk : EFileStatus::kIoError;
  }

  // Not every Windows file system keeps a folder's times with its entries
  // (FAT does not), so the folder is listed every time.
  bool FolderVersion(CFileVersion&) override { return false; }

  EFileStatus ReplaceFile(const std::string& strName, const std::string& strTempName, const std::string& strData,
                          std::string& strError) override {
    const std::string strTarget = PathOf(strName);
    if (!Folder(strError)) {
      if (strError.empty()) strError = ErrorText("cannot create", PathOf(strTempName), ERROR_PATH_NOT_FOUND);
      return EFileStatus::kIoError;
    }
    // CREATE_NEW: never an existing file, nor a link of that name.
    std::string strTemp;
    std::wstring strWideTemp;
    CFileHandle file;
    for (int nTry = 0; nTry < 8 && !file.Valid(); ++nTry) {
      strTemp = PathOf(UniqueName(strTempName));
      strWideTemp = WideFromUtf8(strTemp);
      file = CFileHandle(::CreateFileW(strWideTemp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file.Valid()) {
      strError = ErrorText("cannot create", strTemp);
      return EFileStatus::kIoError;
    }
    if (!WriteAll(file.Get(), strData) || !::FlushFileBuffers(file.Get()) || !file.Close()) {
      strError = ErrorText("cannot write", strTemp);
      file.Close();
      ::DeleteFileW(strWideTemp.c_str());
      return EFileStatus::kIoError;
    }
    if (!MoveOver(strWideTemp, WideFromUtf8(strTarget))) {
      strError = ErrorText("cannot replace", strTarget);
      ::DeleteFileW(strWideTemp.c_str());
      return EFileStatus::kIoError;
    }
    return EFileStatus::kOk;
  }

  EFileStatus Stat(const std::string& strName) override {
    std::string strError;
    if (!Folder(strError)) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    if (::GetFileAttributesW(WideFromUtf8(PathOf(strName)).c_str()) != INVALID_FILE_ATTRIBUTES)
      return EFileStatus::kOk;
    return IsNotFound(::GetLastError()) ? EFileStatus::kNotFound : EFileStatus::kIoError;
  }

  EFileStatus RemoveFile(const std::string& strName, std::string& strError) override {
    const std::string strFilePath = PathOf(strName);
    if (!Folder(strError)) return strError.empty() ? EFileStatus::kNotFound : EFileStatus::kIoError;
    if (!::DeleteFileW(WideFromUtf8(strFilePath).c_str())) {
      const DWORD dwError = ::GetLastError();
      if (IsNotFound(dwError)) return EFileStatus::kNotFound;
      strError = ErrorText("cannot remove", strFilePath, dwError);
      return EFileStatus::kIoError;
    }
    return EFileStatus::kOk;
  }

  std::vector<std::string> List(const std::string& strSuffix) override {
    std::vector<std::string> vecNames;
    std::string strError;
    if (!Folder(strError)) return vecNames;
    WIN32_FIND_DATAW data{};
    HANDLE hFind = ::FindFirstFileW(WideFromUtf8(PathOf("*")).c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) return vecNames;
    std::unique_ptr<void, CFindClose> findOwner(hFind);
    do {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string strName = Utf8FromWide(data.cFileName);
      if (strName.empty() || strName[0] == '.' || strName.size() < strSuffix.size() ||
          strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
        continue;
      vecNames.push_back(std::move(strName));
    } while (::FindNextFileW(hFind, &data));
    return vecNames;
  }

 private:
  // Win32 calls take "/" as a separator too; messages then name files as on Linux.
  std::string PathOf(const std::string& strName) const { return m_strPath + "/" + strName; }

  static EFileStatus ReadFailure(const std::string& strFilePath, std::string& strError) {
    const DWORD dwError = ::GetLastError();
    if (IsNotFound(dwError)) return EFileStatus::kNotFound;
    strError = ErrorText("cannot read", strFilePath, dwError);
    return EFileStatus::kIoError;
  }

  // Moves strFrom over strTo. Write-through: the call returns once the new
  // name is on the disk, which stands for the flush of the folder. Windows
  // refuses to replace a file while another handle has it open without
  // delete sharing (a virus scanner, an indexer); such a hold is short, so the
  // move is tried again for up to about a second.
  static bool MoveOver(const std::wstring& strFrom, const std::wstring& strTo) {
    for (int nTry = 0;; ++nTry) {
      if (::MoveFileExW(strFrom.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      const DWORD dwError = ::GetLastError();
      if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) || nTry == 100) return false;
      ::Sleep(10);
    }
  }

  // True once the folder has been checked and is held open: on first use
  // it is checked (platform/FileTrust.h) and opened without delete sharing,
  // and stays open for the object's life. False with strError empty when the
  // folder does not exist (yet); false with the reason when it cannot be
  // opened or is not to be trusted.
  bool Folder(std::string& strError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_folder.Valid()) return true;
    std::string strWhy;
    switch (CheckTrustedFolder(m_strPath, strWhy)) {
      case ETrust::kMissing:
        return false;
      case ETrust::kRefused:
        strError = "store folder refused: " + strWhy;
        return false;
      case ETrust::kTrusted:
        break;
    }
    CFileHandle folder(::CreateFileW(WideFromUtf8(m_strPath).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &info)) {
      strError = ErrorText("cannot open store folder", m_strPath);
      return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      strError = "store folder refused: " + m_strPath + " is not a folder";
      return false;
    }
    m_folder = std::move(folder);
    return true;
  }

  const std::string m_strPath;
  std::mutex m_mutex;  // guards the opening of m_folder
  CFileHandle m_folder;
};

}  // namespace

std::unique_ptr<IStoreFolder> OpenStoreFolder(const std::string& strPath) {
  return std::make_unique<CWin32StoreFolder>(strPath);
}

}  // namespace qal
