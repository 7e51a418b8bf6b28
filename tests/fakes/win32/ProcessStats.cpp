#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/win32/Win32Handle.h"
#include "tests/fakes/ProcessStats.h"

namespace qal::test {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

CHandle OpenForQuery(unsigned long nId, DWORD dwMore = 0) {
  return CHandle(::OpenProcess(PROCESS_QUERY_INFORMATION | dwMore, FALSE, static_cast<DWORD>(nId)));
}

unsigned long long Ticks(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A committed region whose pages may be read.
bool IsReadable(const MEMORY_BASIC_INFORMATION& info) {
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  return (info.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// The occurrences of needle in one region, read a piece at a time; each piece
// overlaps the next by the needle's length, less one byte.
int CountInRegion(HANDLE hProcess, const MEMORY_BASIC_INFORMATION& info, const std::string& needle) {
  constexpr size_t kPiece = 1 << 20;
  std::vector<char> piece(kPiece + needle.size());
  const auto* pBegin = static_cast<const char*>(info.BaseAddress);
  const auto* pEnd = pBegin + info.RegionSize;
  int nFound = 0;
  for (const char* pAt = pBegin; pAt < pEnd; pAt += kPiece) {
    const size_t want = std::min<size_t>(static_cast<size_t>(pEnd - pAt), kPiece + needle.size() - 1);
    SIZE_T got = 0;
    if (!::ReadProcessMemory(hProcess, pAt, piece.data(), want, &got) || got == 0) break;
    const std::string_view view(piece.data(), got);
    for (size_t hit = view.find(needle); hit != std::string_view::npos && hit < kPiece; hit = view.find(needle, hit + 1)) {
      ++nFound;
    }
  }
  return nFound;
}

// One entry of the system's handle table (SystemExtendedHandleInformation)
// and the table's head, as ntdll's NtQuerySystemInformation fills them.
struct CHandleEntry {
  void* pObject;
  ULONG_PTR nProcessId;
  ULONG_PTR nHandle;
  ULONG nAccess;
  USHORT nBackTrace;
  USHORT nObjectType;
  ULONG nAttributes;
  ULONG nReserved;
};
struct CHandleTable {
  ULONG_PTR nCount;
  ULONG_PTR nReserved;
  CHandleEntry entries[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The handles of the process in the system's handle table; -1 when the table cannot be read.
long CountInHandleTable(unsigned long nId) {
  using PfnQuery = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
  auto pfnQuery = reinterpret_cast<PfnQuery>(
      reinterpret_cast<void*>(hNtdll != nullptr ? ::GetProcAddress(hNtdll, "NtQuerySystemInformation") : nullptr));
  if (pfnQuery == nullptr) return -1;
  std::vector<unsigned char> table(1 << 16);
  LONG status = kStatusInfoLengthMismatch;
  for (int nTry = 0; nTry < 12 && status == kStatusInfoLengthMismatch; ++nTry) {
    ULONG cbNeeded = 0;
    status = pfnQuery(kSystemExtendedHandleInformation, table.data(), static_cast<ULONG>(table.size()), &cbNeeded);
    if (status == kStatusInfoLengthMismatch) table.resize(std::max<size_t>(table.size() * 2, cbNeeded + 4096));
  }
  if (status != 0) return -1;
  const auto* pTable = reinterpret_cast<const CHandleTable*>(table.data());
  long nCount = 0;
  for (ULONG_PTR i = 0; i < pTable->nCount; ++i) {
    if (pTable->entries[i].nProcessId == nId) ++nCount;
  }
  return nCount;
}

}  // namespace

// GetProcessTimes counts in units of 100 ns.
double ProcessCpuSeconds(unsigned long nId) {
  CHandle hProcess = OpenForQuery(nId);
  FILETIME created, exited, kernel, user;
  if (!hProcess || !::GetProcessTimes(hProcess.Get(), &created, &exited, &kernel, &user)) return -1;
  return static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e7;
}

// GetProcessHandleCount, or when it says 0 (as wine's does: every process
// holds some handles), the process's entries in the system's handle table.
long ProcessOpenHandles(unsigned long nId) {
  CHandle hProcess = OpenForQuery(nId);
  DWORD dwCount = 0;
  if (!hProcess || !::GetProcessHandleCount(hProcess.Get(), &dwCount)) return -1;
  return dwCount > 0 ? static_cast<long>(dwCount) : CountInHandleTable(nId);
}

CResidentMemory ProcessResidentMemory(unsigned long nId) {
  CHandle hProcess = OpenForQuery(nId, PROCESS_VM_READ);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!hProcess || !::GetProcessMemoryInfo(hProcess.Get(), &counters, sizeof counters)) return CResidentMemory{};
  return CResidentMemory{static_cast<long>(counters.WorkingSetSize / 1024),
                         static_cast<long>(counters.PeakWorkingSetSize / 1024)};
}

// Region by region through VirtualQueryEx, read with ReadProcessMemory.
int CountInProcessMemory(unsigned long nId, const std::string& strNeedle) {
  CHandle hProcess = OpenForQuery(nId, PROCESS_VM_READ);
  if (!hProcess) return -1;
  int nFound = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* pAt = nullptr; ::VirtualQueryEx(hProcess.Get(), pAt, &info, sizeof info) == sizeof info;
       pAt = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (IsReadable(info)) nFound += CountInRegion(hProcess.Get(), info, strNeedle);
  }
  return nFound;
}

}  // namespace qal::test
