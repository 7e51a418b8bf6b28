// qal-service-control NAME CODE: sends control code CODE (a user-defined one,
// 128 to 255, or a standard one) to the installed service NAME and prints the
// state the service reports back. Wine's sc.exe has no "control" verb; the
// Windows stage of the tests (scripts/test-windows.sh) sends its custom code
// with this.
// Exit code 0 when the service took the control, 1 otherwise, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"

namespace {

using CScHandle = qal::CWin32Handle<SC_HANDLE, &::CloseServiceHandle>;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qal-service-control NAME CODE\n");
    return 2;
  }
  char* pEnd = nullptr;
  const unsigned long nCode = std::strtoul(argv[2], &pEnd, 10);
  if (*argv[2] == '\0' || *pEnd != '\0' || nCode > 255) {
    std::fprintf(stderr, "qal-service-control: %s is not a control code (0 to 255)\n", argv[2]);
    return 2;
  }
  CScHandle hManager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  CScHandle hService(hManager ? ::OpenServiceW(hManager.Get(), qal::WideFromUtf8(argv[1]).c_str(),
                                               SERVICE_USER_DEFINED_CONTROL | SERVICE_STOP | SERVICE_QUERY_STATUS)
                              : nullptr);
  SERVICE_STATUS status{};
  if (!hService || !::ControlService(hService.Get(), DWORD(nCode), &status)) {
    std::fprintf(stderr, "qal-service-control: %s\n", qal::SystemErrorText(::GetLastError()).c_str());
    return 1;
  }
  std::printf("control %lu sent to %s; state %lu\n", nCode, argv[1], static_cast<unsigned long>(status.dwCurrentState));
  return 0;
}
