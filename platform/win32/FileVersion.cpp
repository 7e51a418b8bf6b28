#include "platform/FileVersion.h"

#include <windows.h>

#include <memory>

#include "platform/win32/Win32FileVersion.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

int64_t NanosecondsSince1970(int64_t nFileTime) {
  constexpr int64_t k1601To1970 = 116444736000000000LL;
  return (nFileTime - k1601To1970) * 100;
}

int64_t FileTimeValue(const FILETIME& ft) { return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime); }

}  // namespace

bool VersionFromHandle(HANDLE hFile, CFileVersion& version) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(hFile, &info) ||
      !::GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic, sizeof basic))
    return false;
  version.m_nVolume = info.dwVolumeSerialNumber;
  version.m_nFile = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  version.m_nSize = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  version.m_nModifiedNs = NanosecondsSince1970(FileTimeValue(info.ftLastWriteTime));
  version.m_nChangedNs = NanosecondsSince1970(basic.ChangeTime.QuadPart);
  return true;
}

// Opened for its attributes only, sharing everything, so that a file in use
// (a loaded library) can be read too.
bool FileVersionOf(const std::string& strPath, CFileVersion& version) {
  version = CFileVersion();
  HANDLE hOpened = ::CreateFileW(WideFromUtf8(strPath).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (hOpened == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<void, decltype(&::CloseHandle)> hFile(hOpened, &::CloseHandle);
  if (VersionFromHandle(hFile.get(), version)) return true;
  version = CFileVersion();
  return false;
}

}  // namespace qal
