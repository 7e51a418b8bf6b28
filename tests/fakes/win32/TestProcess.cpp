#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"
#include "tests/fakes/TestProcess.h"

namespace qal::test {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

// A pipe whose write end the child inherits; the read end stays the test's.
bool MakeOutputPipe(CHandle& hRead, CHandle& hWrite) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE hReadEnd = nullptr, hWriteEnd = nullptr;
  if (!::CreatePipe(&hReadEnd, &hWriteEnd, &inherit, 0)) return false;
  hRead.Reset(hReadEnd);
  hWrite.Reset(hWriteEnd);
  return ::SetHandleInformation(hReadEnd, HANDLE_FLAG_INHERIT, 0) != 0;
}

// An inheritable copy of the test's own standard handle nWhich.
CHandle InheritableStd(DWORD nWhich) {
  HANDLE hCopy = nullptr;
  const HANDLE hSelf = ::GetCurrentProcess();
  if (!::DuplicateHandle(hSelf, ::GetStdHandle(nWhich), hSelf, &hCopy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
  return CHandle(hCopy);
}

// Starts strProgram with its standard output on hOut and its standard error
// on hErr: the process handle, which the caller closes, or null when it cannot start.
HANDLE Spawn(const std::string& strProgram, const std::vector<std::string>& vecArgs, HANDLE hOut, HANDLE hErr) {
  std::wstring strWideCommand = CommandLineOf(strProgram, vecArgs);
  CHandle hIn = InheritableStd(STD_INPUT_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = hIn.Get();
  startup.hStdOutput = hOut;
  startup.hStdError = hErr;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(WideFromUtf8(strProgram).c_str(), strWideCommand.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

int WaitForExit(HANDLE hProcess) {
  DWORD dwExit = 0;
  if (::WaitForSingleObject(hProcess, INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(hProcess, &dwExit))
    return -1;
  return static_cast<int>(dwExit);
}

// The C runtime of a Windows program ends its text lines in "\r\n".
std::string WithNewlineEnds(const std::string& strText) {
  std::string strOut;
  strOut.reserve(strText.size());
  for (size_t i = 0; i < strText.size(); ++i) {
    if (strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n') continue;
    strOut += strText[i];
  }
  return strOut;
}

HANDLE AsHandle(intptr_t n) { return reinterpret_cast<HANDLE>(n); }
intptr_t AsNumber(HANDLE h) { return reinterpret_cast<intptr_t>(h); }

}  // namespace

CCommandResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  CCommandResult result;
  CHandle hRead, hWrite;
  if (!MakeOutputPipe(hRead, hWrite)) {
    result.m_strOutput = "cannot make a pipe: error " + std::to_string(::GetLastError());
    return result;
  }
  CHandle hProcess(Spawn(strProgram, vecArgs, hWrite.Get(), hWrite.Get()));
  if (!hProcess) {
    result.m_strOutput = "cannot start " + strProgram + ": error " + std::to_string(::GetLastError());
    return result;
  }
  hWrite.Reset();  // the child holds the only write end now: its end ends the reading
  char buf[4096];
  DWORD n = 0;
  std::string strOutput;
  // The output has ended when ReadFile fails (ERROR_BROKEN_PIPE once every
  // write end is closed); a read of no bytes is only a writer's empty write.
  while (::ReadFile(hRead.Get(), buf, sizeof buf, &n, nullptr)) strOutput.append(buf, n);
  result.m_strOutput = WithNewlineEnds(strOutput);
  result.m_nExit = WaitForExit(hProcess.Get());
  return result;
}

CTestProcess::CTestProcess(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE hRead = nullptr, hWriteEnd = nullptr;
  if (!::CreatePipe(&hRead, &hWriteEnd, &inherit, 0)) return;
  CHandle hWrite(hWriteEnd);
  m_nOutput = AsNumber(hRead);
  CHandle hErr = InheritableStd(STD_ERROR_HANDLE);
  if (!::SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0)) return;
  const HANDLE hProcess = Spawn(strProgram, vecArgs, hWrite.Get(), hErr ? hErr.Get() : hWrite.Get());
  if (hProcess != nullptr) m_nProcess = AsNumber(hProcess);
}

CTestProcess::CTestProcess(CTestProcess&& other) noexcept
    : m_nProcess(std::exchange(other.m_nProcess, kNone)),
      m_nOutput(std::exchange(other.m_nOutput, kNone)),
      m_strPending(std::move(other.m_strPending)) {}

CTestProcess::~CTestProcess() {
  if (m_nProcess != kNone) {
    Kill();
    Wait();
  }
  if (m_nOutput != kNone) ::CloseHandle(AsHandle(m_nOutput));
}

bool CTestProcess::ReadLine(std::string& strLine) {
  for (;;) {
    const size_t nEnd = m_strPending.find('\n');
    if (nEnd != std::string::npos) {
      strLine = m_strPending.substr(0, nEnd);
      m_strPending.erase(0, nEnd + 1);
      if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
      return true;
    }
    char buf[512];
    DWORD n = 0;
    if (m_nOutput == kNone || !::ReadFile(AsHandle(m_nOutput), buf, sizeof buf, &n, nullptr)) break;
    m_strPending.append(buf, n);
  }
  strLine = std::exchange(m_strPending, std::string());
  return !strLine.empty();
}

// The exit code a process ended by SIGKILL gives on POSIX.
void CTestProcess::Kill() {
  if (m_nProcess != kNone) ::TerminateProcess(AsHandle(m_nProcess), 128 + 9);
}

int CTestProcess::Wait() {
  if (m_nProcess == kNone) return -1;
  const HANDLE hProcess = AsHandle(std::exchange(m_nProcess, kNone));
  const int nExit = WaitForExit(hProcess);
  ::CloseHandle(hProcess);
  return nExit;
}

}  // namespace qal::test
