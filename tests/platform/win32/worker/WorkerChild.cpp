// A worker for the worker process test. It takes its channel, prints to its
// standard output (which must reach the null device, not the channel), sends
// back the arguments it was given (as CommandLineToArgvW reads them, in
// UTF-8, each ending in a zero byte, after a 32-bit length), then obeys
// one-byte commands: 'e' echoes the next four bytes, 'x' exits with the next
// byte as its exit code. Anything else, or a closed channel, ends it with 0.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/WorkerProcess.h"
#include "platform/win32/Win32Text.h"

int main() {
  std::unique_ptr<qal::CParentChannel> pChannel = qal::CParentChannel::Take();
  if (!pChannel) return 2;
  std::printf("stray text from a library\n");
  std::fflush(stdout);
  DWORD nWritten = 0;
  (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "stray", 5, &nWritten, nullptr);

  int nArgs = 0;
  LPWSTR* ppArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nArgs);
  std::string strArgs;
  for (int i = 1; ppArgs != nullptr && i < nArgs; ++i) strArgs += qal::Utf8FromWide(ppArgs[i]) + '\0';
  ::LocalFree(ppArgs);
  const auto nLength = static_cast<uint32_t>(strArgs.size());
  if (!pChannel->Write(&nLength, sizeof nLength) || !pChannel->Write(strArgs.data(), strArgs.size())) return 3;

  for (;;) {
    char command = 0;
    char data[4] = {};
    if (!pChannel->Read(&command, 1)) return 0;
    if (command == 'e') {
      if (!pChannel->Read(data, sizeof data) || !pChannel->Write(data, sizeof data)) return 0;
    } else if (command == 'x') {
      if (!pChannel->Read(data, 1)) return 0;
      return static_cast<unsigned char>(data[0]);
    } else {
      return 0;
    }
  }
}
