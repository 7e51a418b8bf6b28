// Who holds a port on Windows: the listeners' table of GetExtendedTcpTable
// (IPv4, then IPv6) gives the owning process of the socket on the port, and
// the process its program's path. The user is not looked up. Under wine the
// table names no process, and nothing is known.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <iterator>
#include <memory>
#include <vector>

#include "platform/PortHolder.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// The owning processes of the listeners on nPort in one address family's table.
std::vector<DWORD> ListenerProcesses(ULONG ulFamily, int nPort) {
  std::vector<BYTE> buffer;
  DWORD cbTable = 0;
  DWORD dwResult = ERROR_INSUFFICIENT_BUFFER;
  for (int nTry = 0; nTry < 4 && dwResult == ERROR_INSUFFICIENT_BUFFER; ++nTry) {
    buffer.resize(cbTable);
    dwResult = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &cbTable, FALSE, ulFamily,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  std::vector<DWORD> vecPids;
  if (dwResult != NO_ERROR) return vecPids;
  const u_short wPort = htons(static_cast<u_short>(nPort));
  if (ulFamily == AF_INET) {
    const auto* pTable = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
      if (static_cast<u_short>(pTable->table[i].dwLocalPort) == wPort) vecPids.push_back(pTable->table[i].dwOwningPid);
    }
  } else {
    const auto* pTable = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
      if (static_cast<u_short>(pTable->table[i].dwLocalPort) == wPort) vecPids.push_back(pTable->table[i].dwOwningPid);
    }
  }
  return vecPids;
}

// "C:\path\program.exe (pid 42)", or "pid 42" when its image cannot be read.
std::string ProcessText(DWORD dwPid) {
  const std::string strPid = "pid " + std::to_string(dwPid);
  std::unique_ptr<void, decltype(&::CloseHandle)> process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid), &::CloseHandle);
  if (!process) return strPid;
  wchar_t szImage[MAX_PATH * 2] = {};
  DWORD cchImage = static_cast<DWORD>(std::size(szImage));
  if (!::QueryFullProcessImageNameW(process.get(), 0, szImage, &cchImage)) return strPid;
  return Utf8FromWide(std::wstring(szImage, cchImage)) + " (" + strPid + ")";
}

}  // namespace

std::string DescribePortHolder(const std::string&, int nPort) {
  std::vector<DWORD> vecPids = ListenerProcesses(AF_INET, nPort);
  for (DWORD dwPid : ListenerProcesses(AF_INET6, nPort)) vecPids.push_back(dwPid);
  std::string strHolders;
  for (DWORD dwPid : vecPids) {
    if (dwPid == 0) continue;  // the table does not know the owner (wine says 0)
    const std::string strText = ProcessText(dwPid);
    if (strHolders.find(strText) != std::string::npos) continue;  // the same program on both families
    strHolders += (strHolders.empty() ? "" : ", ") + strText;
  }
  return strHolders.empty() ? strHolders : "held by program " + strHolders;
}

}  // namespace qal
