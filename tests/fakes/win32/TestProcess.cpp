#include <windows.h>

#include "platform/win32/Win32Handle.h"
#include "tests/fakes/TestProcess.h"

namespace qal::test {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

// One argument as the C runtime's parser reads it back: quoted, with the
// backslashes before a quotation mark doubled.
std::string QuoteArgument(const std::string& strArg) {
  if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos) return strArg;
  std::string strOut = "\"";
  size_t nBackslashes = 0;
  for (char c : strArg) {
    if (c == '\\') {
      ++nBackslashes;
      continue;
    }
    strOut.append(c == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
    nBackslashes = 0;
    strOut += c;
  }
  strOut.append(2 * nBackslashes, '\\');
  return strOut + "\"";
}

}  // namespace

CCommandResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  CCommandResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE hRead = nullptr, hWrite = nullptr;
  if (!::CreatePipe(&hRead, &hWrite, &inherit, 0)) return result;
  CHandle hReadEnd(hRead), hWriteEnd(hWrite);
  ::SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
  std::string strCommand = QuoteArgument(strProgram);
  for (const std::string& strArg : vecArgs) strCommand += " " + QuoteArgument(strArg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = hWrite;
  startup.hStdError = hWrite;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(strProgram.c_str(), strCommand.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return result;
  }
  CHandle hProcess(process.hProcess), hThread(process.hThread);
  hWriteEnd.Reset();  // the child holds the only write end now: its end ends the reading
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(hRead, buf, sizeof buf, &n, nullptr) && n > 0) result.m_strOutput.append(buf, n);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD dwExit = 0;
  ::GetExitCodeProcess(process.hProcess, &dwExit);
  result.m_nExit = static_cast<int>(dwExit);
  return result;
}

}  // namespace qal::test
