// FILETIME counts 100 ns steps since 1601-01-01 UTC. A folder is opened with
// backup semantics; every sharing mode is granted, so that the store's own
// open handles do not stand in the way.
#include "tests/softtoken/FileTimes.h"

#include <windows.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"

namespace qal::test {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

constexpr int64_t k1601To1970 = 116444736000000000LL;  // in 100 ns steps

int64_t Nanoseconds(const FILETIME& ft) {
  const int64_t nSteps = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (nSteps - k1601To1970) * 100;
}

FILETIME FileTime(int64_t nNs) {
  const uint64_t nSteps = uint64_t(nNs / 100 + k1601To1970);
  return FILETIME{DWORD(nSteps & 0xFFFFFFFFu), DWORD(nSteps >> 32)};
}

CHandle Open(const std::string& strPath, DWORD dwAccess) {
  const HANDLE h = ::CreateFileW(WideFromUtf8(strPath).c_str(), dwAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return CHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

}  // namespace

const bool kStoreFolderHasVersion = false;

bool GetFileTimes(const std::string& strPath, CFileTimes& times) {
  CHandle hFile = Open(strPath, FILE_READ_ATTRIBUTES);
  FILETIME accessed, modified;
  if (!hFile || !::GetFileTime(hFile.Get(), nullptr, &accessed, &modified)) return false;
  times.m_nAccessedNs = Nanoseconds(accessed);
  times.m_nModifiedNs = Nanoseconds(modified);
  return true;
}

bool SetFileTimes(const std::string& strPath, const CFileTimes& times) {
  CHandle hFile = Open(strPath, FILE_WRITE_ATTRIBUTES);
  const FILETIME accessed = FileTime(times.m_nAccessedNs), modified = FileTime(times.m_nModifiedNs);
  return hFile && ::SetFileTime(hFile.Get(), nullptr, &accessed, &modified);
}

bool SetTimesAnHourBack(const std::string& strPath) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const int64_t nBack = Nanoseconds(now) - 3600LL * 1000000000LL;
  return SetFileTimes(strPath, {nBack, nBack});
}

}  // namespace qal::test
