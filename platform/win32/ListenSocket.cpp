// The listening socket on Windows: SO_EXCLUSIVEADDRUSE before the bind, so
// that no other program can bind the port beside the service (nor the service
// beside a program that holds it exclusively); a socket that child processes
// do not inherit. The program that holds a port comes from the listener
// table of GetExtendedTcpTable (IPv4, then IPv6) and the process's image name.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <iterator>
#include <memory>
#include <vector>

#include "platform/ListenSocket.h"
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

// "C:\path\program.exe (process 42)", or "process 42" when its image cannot be read.
std::string ProcessText(DWORD dwPid) {
  const std::string strPid = "process " + std::to_string(dwPid);
  std::unique_ptr<void, decltype(&::CloseHandle)> process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid), &::CloseHandle);
  if (!process) return strPid;
  wchar_t szImage[MAX_PATH * 2] = {};
  DWORD cchImage = static_cast<DWORD>(std::size(szImage));
  if (!::QueryFullProcessImageNameW(process.get(), 0, szImage, &cchImage)) return strPid;
  return Utf8FromWide(std::wstring(szImage, cchImage)) + " (" + strPid + ")";
}

}  // namespace

intptr_t OpenListenSocket(const std::string& strHost, int nPort, int& nSocketError) {
  nSocketError = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* pList = nullptr;
  const std::string strPort = std::to_string(static_cast<u_short>(nPort));
  if (::getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pList) != 0 || pList == nullptr) return kNoSocket;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(pList, &::freeaddrinfo);
  SOCKET s = ::WSASocketW(pList->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED |
                                                                                      WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    nSocketError = ::WSAGetLastError();
    return kNoSocket;
  }
  BOOL bExclusive = TRUE;
  u_long nonBlocking = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&bExclusive),
                   sizeof bExclusive) != 0 ||
      ::bind(s, pList->ai_addr, static_cast<int>(pList->ai_addrlen)) != 0 || ::listen(s, 128) != 0 ||
      ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    nSocketError = ::WSAGetLastError();
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<intptr_t>(s);
}

void CloseListenSocket(intptr_t fd) {
  if (fd != kNoSocket) ::closesocket(static_cast<SOCKET>(fd));
}

std::string FindPortHolder(int nPort) {
  std::vector<DWORD> vecPids = ListenerProcesses(AF_INET, nPort);
  for (DWORD dwPid : ListenerProcesses(AF_INET6, nPort)) vecPids.push_back(dwPid);
  std::string strHolders;
  for (DWORD dwPid : vecPids) {
    if (dwPid == 0) continue;  // the table does not know the owner (wine says 0)
    const std::string strText = ProcessText(dwPid);
    if (strHolders.find(strText) != std::string::npos) continue;  // the same program on both families
    strHolders += (strHolders.empty() ? "" : ", ") + strText;
  }
  return strHolders;
}

}  // namespace qal
