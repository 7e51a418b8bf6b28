/*
 * Starts a program as a child process for a test, with an edited environment, its standard error
 * appended to a file and its other standard streams on NUL, then lets the test stop it, kill it or
 * wait for it. The constructor does all the starting and throws nothing of its own on failure: it
 * returns early and leaves the process handle null, which the other methods test before they use
 * it. The child shares this process's console but leads a process group of its own, so a stop
 * request can be aimed at it alone.
 */
#include <windows.h>

#include <cwctype>

#include "platform/win32/InheritList.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/win32/TestConsole.h"

namespace qal::test {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

bool SameName(const std::wstring& strA, const std::wstring& strB) {
  if (strA.size() != strB.size()) return false;
  for (size_t i = 0; i < strA.size(); ++i) {
    if (std::towupper(strA[i]) != std::towupper(strB[i])) return false;
  }
  return true;
}

// The child's environment block: this process's entries (names compared
// without case, as Windows does) without the dropped ones, then the set ones.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& mapSet,
                              const std::vector<std::string>& vecUnset) {
  // Names about to be set are dropped from the inherited entries too, so the block holds one value
  // for each: with "PATH" in mapSet, an inherited "Path=..." is left out.
  std::vector<std::wstring> vecDrop;
  for (const auto& [strName, strValue] : mapSet) vecDrop.push_back(WideFromUtf8(strName));
  for (const std::string& strName : vecUnset) vecDrop.push_back(WideFromUtf8(strName));
  std::wstring strBlock;
  if (wchar_t* pStrings = ::GetEnvironmentStringsW()) {
    // The entries lie end to end, each with its own null, and an empty one ends them: after "A=1"
    // the pointer moves 4 characters.
    for (const wchar_t* p = pStrings; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring strEntry(p);
      const std::wstring strName = strEntry.substr(0, strEntry.find(L'=', 1));  // "=C:=..." keeps its first '='
      bool bDrop = false;
      for (const std::wstring& strGone : vecDrop) bDrop = bDrop || SameName(strName, strGone);
      if (!bDrop) strBlock += strEntry + L'\0';
    }
    ::FreeEnvironmentStringsW(pStrings);
  }
  for (const auto& [strName, strValue] : mapSet) strBlock += WideFromUtf8(strName + "=" + strValue) + L'\0';
  return strBlock + L'\0';
}

// An inheritable handle of the file, null when it cannot be opened.
HANDLE InheritableFile(const std::wstring& strPath, DWORD dwAccess, DWORD dwDisposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h = ::CreateFileW(strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherit, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW's failure value is not null, so it is turned into the null that the constructor
  // tests for.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

struct CTestChild::CImpl {
  CHandle hProcess;
  DWORD dwId = 0;
};

CTestChild::CTestChild(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                       const std::map<std::string, std::string>& mapSet, const std::vector<std::string>& vecUnset,
                       const std::string& strStderrFile)
    : m_pImpl(std::make_unique<CImpl>()) {
  // A child gets its console when it is created, so this has to come before CreateProcessW.
  EnsureConsole();
  const std::wstring strExe = WideFromUtf8(strProgram);
  std::wstring strCommand = CommandLineOf(strProgram, vecArgs);
  std::wstring strEnv = EnvironmentBlock(mapSet, vecUnset);
  // Append access without general write access puts each write at the file's current end, and
  // OPEN_ALWAYS keeps what an earlier child wrote there.
  CHandle hErr(InheritableFile(WideFromUtf8(strStderrFile), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
  CHandle hNull(InheritableFile(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  if (!hErr || !hNull) return;
  HANDLE handles[] = {hErr.Get(), hNull.Get()};
  CInheritList inherit;
  if (!inherit.Init(handles, 2)) return;
  STARTUPINFOEXW startup{};
  // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT below, makes
  // CreateProcessW read lpAttributeList.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = hNull.Get();
  startup.StartupInfo.hStdOutput = hNull.Get();
  startup.StartupInfo.hStdError = hErr.Get();
  startup.lpAttributeList = inherit.List();
  PROCESS_INFORMATION process{};
  // The new group takes the child's process id as its own id, which is what RequestStop sends to.
  // The Unicode flag is needed because strEnv holds wide characters.
  const DWORD dwFlags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(strExe.c_str(), strCommand.data(), nullptr, nullptr, TRUE, dwFlags, strEnv.data(), nullptr,
                        &startup.StartupInfo, &process)) {
    return;
  }
  ::CloseHandle(process.hThread);
  // While this handle is open Windows does not give the process id to another process, so dwId
  // keeps meaning this child.
  m_pImpl->hProcess.Reset(process.hProcess);
  m_pImpl->dwId = process.dwProcessId;
}

CTestChild::~CTestChild() {
  if (!HasExited()) {
    // TerminateProcess only begins the ending, so the wait makes sure the child is gone before the
    // handle is closed.
    Kill();
    ::WaitForSingleObject(m_pImpl->hProcess.Get(), INFINITE);
  }
}

bool CTestChild::Started() const { return static_cast<bool>(m_pImpl->hProcess); }

unsigned long CTestChild::Id() const { return m_pImpl->dwId; }

// Ctrl+Break to the child's group; Ctrl+C to it where the console has no
// Ctrl+Break to send (wine's).
void CTestChild::RequestStop() {
  // Also true for a child that never started. Its id is 0, and group 0 would mean every process on
  // this console, the test itself included.
  if (HasExited()) return;
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_pImpl->dwId)) {
    (void)::GenerateConsoleCtrlEvent(CTRL_C_EVENT, m_pImpl->dwId);
  }
}

void CTestChild::Kill() {
  if (!HasExited()) (void)::TerminateProcess(m_pImpl->hProcess.Get(), 1);
}

bool CTestChild::HasExited() {
  // A timeout of 0 only asks for the state and does not block.
  return !m_pImpl->hProcess || ::WaitForSingleObject(m_pImpl->hProcess.Get(), 0) == WAIT_OBJECT_0;
}

// Gives no value when the child never started or is still running at the timeout. The handle stays
// open, so it can be called again.
std::optional<int> CTestChild::WaitExitCode(std::chrono::milliseconds timeout) {
  if (!m_pImpl->hProcess) return std::nullopt;
  if (::WaitForSingleObject(m_pImpl->hProcess.Get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD dwExit = 0;
  if (!::GetExitCodeProcess(m_pImpl->hProcess.Get(), &dwExit)) return std::nullopt;
  // Codes above the int range come out negative: 0xC0000005, an access violation, becomes
  // -1073741819.
  return static_cast<int>(dwExit);
}

}  // namespace qal::test
