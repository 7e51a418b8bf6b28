#include <winsock2.h>
#include <windows.h>

#include "tests/service/SocketEventWords.h"

namespace qal::test {
namespace {

// Wine's ntdll exports a function of its own that Windows' lacks.
bool UnderWine() {
  HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
  return hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

}  // namespace

int AddressInUseError() { return WSAEADDRINUSE; }

int AddressUnavailableError() { return WSAEADDRNOTAVAIL; }

// This process by its pid. Wine's table of listeners names no owning
// process, and the event then names no holder.
std::vector<std::string> HolderWordsForThisProcess() {
  if (UnderWine()) return {};
  return {"(held by program ", "(pid " + std::to_string(::GetCurrentProcessId()) + ")"};
}

}  // namespace qal::test
