// Worker processes on Windows: CreateProcessW with one duplex named pipe, the
// child's end as both its standard input and its standard output. The
// service's end is overlapped, so every read and write waits at most until
// its deadline. Children inherit only their pipe handles and belong to one
// job object that ends them when the service ends.
#include "platform/WorkerProcess.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/InheritList.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

using CHandle = CWin32Handle<HANDLE, &::CloseHandle>;

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr DWORD kKilledExitCode = 1;

std::string ErrorText(const char* szWhat) { return std::string(szWhat) + " failed: error " + std::to_string(::GetLastError()); }

DWORD MillisUntil(CWorkerProcess::TimePoint deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<DWORD>(left.count()) + 1;
}

// The job every worker belongs to: closed only when the service ends, and
// then it ends every worker still running.
HANDLE WorkerJob() {
  static const HANDLE s_hJob = [] {
    HANDLE hJob = ::CreateJobObjectW(nullptr, nullptr);
    if (hJob == nullptr) return hJob;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      ::CloseHandle(hJob);
      return HANDLE(nullptr);
    }
    return hJob;
  }();
  return s_hJob;
}

std::wstring UniquePipeName() {
  static std::atomic<unsigned> s_nNext{0};
  return L"\\\\.\\pipe\\qal-worker-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(s_nNext++) + L"-" + std::to_wstring(::GetTickCount64());
}

// The service's end (overlapped) and the child's (inheritable) of a new pipe.
bool MakePipe(CHandle& hOurs, CHandle& hTheirs, std::string* pError) {
  const std::wstring strName = UniquePipeName();
  const HANDLE hServer =
      ::CreateNamedPipeW(strName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
                         kPipeBuffer, 0, nullptr);
  if (hServer == INVALID_HANDLE_VALUE) {
    if (pError != nullptr) *pError = ErrorText("CreateNamedPipeW");
    return false;
  }
  hOurs.Reset(hServer);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = ::CreateFileW(strName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (pError != nullptr) *pError = ErrorText("CreateFileW on the worker pipe");
    return false;
  }
  hTheirs.Reset(h);
  return true;
}

// A second inheritable handle of h; the child's standard input and output
// are distinct handles, so closing one never closes the other.
bool InheritableCopy(HANDLE h, CHandle& hCopy) {
  HANDLE hNew = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &hNew, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  hCopy.Reset(hNew);
  return true;
}

// Waits for an overlapped transfer on h until the deadline; cancels it then.
EChannelResult Finish(HANDLE h, OVERLAPPED& ov, BOOL bStarted, CWorkerProcess::TimePoint deadline, DWORD& nDone) {
  if (!bStarted && ::GetLastError() != ERROR_IO_PENDING) return EChannelResult::kClosed;
  if (::WaitForSingleObject(ov.hEvent, MillisUntil(deadline)) != WAIT_OBJECT_0) {
    (void)::CancelIoEx(h, &ov);
    (void)::GetOverlappedResult(h, &ov, &nDone, TRUE);  // the transfer may not outlive ov
    return EChannelResult::kTimedOut;
  }
  if (!::GetOverlappedResult(h, &ov, &nDone, FALSE) || nDone == 0) return EChannelResult::kClosed;
  return EChannelResult::kDone;
}

DWORD ChunkOf(size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n); }

// Moves n bytes through hPipe in chunks, each an overlapped transfer that
// fnStart begins with hEvent, until all have gone, the pipe closes or the
// deadline passes.
template <typename TByte, typename FnStart>
EChannelResult TransferAll(HANDLE hPipe, HANDLE hEvent, TByte* p, size_t n, CWorkerProcess::TimePoint deadline,
                           FnStart fnStart) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.hEvent = hEvent;
    const BOOL bStarted = fnStart(p, ChunkOf(n), ov);
    DWORD nDone = 0;
    const EChannelResult result = Finish(hPipe, ov, bStarted, deadline, nDone);
    if (result != EChannelResult::kDone) return result;
    p += nDone;
    n -= nDone;
  }
  return EChannelResult::kDone;
}

}  // namespace

bool WorkerProcessesSupported() { return true; }

struct CWorkerProcess::CImpl {
  CHandle hProcess;
  CHandle hPipe;
  CHandle hReadEvent;
  CHandle hWriteEvent;
};

std::unique_ptr<CWorkerProcess> CWorkerProcess::Start(const std::string& strExe, const std::vector<std::string>& vecArgs,
                                                      std::string* pError) {
  const HANDLE hJob = WorkerJob();
  if (hJob == nullptr) {
    if (pError != nullptr) *pError = ErrorText("CreateJobObjectW");
    return nullptr;
  }
  auto pImpl = std::make_unique<CImpl>();
  CHandle hChildIn;
  CHandle hChildOut;
  if (!MakePipe(pImpl->hPipe, hChildIn, pError)) return nullptr;
  pImpl->hReadEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  pImpl->hWriteEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pImpl->hReadEvent || !pImpl->hWriteEvent || !InheritableCopy(hChildIn.Get(), hChildOut)) {
    if (pError != nullptr) *pError = ErrorText("preparing the worker pipe");
    return nullptr;
  }
  HANDLE handles[] = {hChildIn.Get(), hChildOut.Get()};
  CInheritList inherit;
  if (!inherit.Init(handles, 2)) {
    if (pError != nullptr) *pError = ErrorText("UpdateProcThreadAttribute");
    return nullptr;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = hChildIn.Get();
  si.StartupInfo.hStdOutput = hChildOut.Get();
  si.lpAttributeList = inherit.List();
  const std::wstring strApp = WideFromUtf8(strExe);
  std::wstring strLine = CommandLineOf(strExe, vecArgs);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(strApp.c_str(), strLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
    if (pError != nullptr) *pError = "cannot start " + strExe + ": error " + std::to_string(::GetLastError());
    return nullptr;
  }
  pImpl->hProcess.Reset(pi.hProcess);
  CHandle hThread(pi.hThread);
  if (!::AssignProcessToJobObject(hJob, pi.hProcess)) {
    if (pError != nullptr) *pError = ErrorText("AssignProcessToJobObject");
    (void)::TerminateProcess(pi.hProcess, kKilledExitCode);
    return nullptr;
  }
  if (::ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    if (pError != nullptr) *pError = ErrorText("ResumeThread");
    (void)::TerminateProcess(pi.hProcess, kKilledExitCode);
    return nullptr;
  }
  return std::unique_ptr<CWorkerProcess>(new CWorkerProcess(std::move(pImpl)));
}

CWorkerProcess::CWorkerProcess(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}

CWorkerProcess::~CWorkerProcess() { Kill(); }

EChannelResult CWorkerProcess::Write(const void* pData, size_t n, TimePoint deadline) {
  const HANDLE hPipe = m_pImpl->hPipe.Get();
  return TransferAll(hPipe, m_pImpl->hWriteEvent.Get(), static_cast<const char*>(pData), n, deadline,
                     [hPipe](const char* p, DWORD nChunk, OVERLAPPED& ov) {
                       return ::WriteFile(hPipe, p, nChunk, nullptr, &ov);
                     });
}

EChannelResult CWorkerProcess::Read(void* pData, size_t n, TimePoint deadline) {
  const HANDLE hPipe = m_pImpl->hPipe.Get();
  return TransferAll(hPipe, m_pImpl->hReadEvent.Get(), static_cast<char*>(pData), n, deadline,
                     [hPipe](char* p, DWORD nChunk, OVERLAPPED& ov) { return ::ReadFile(hPipe, p, nChunk, nullptr, &ov); });
}

// No shared word here yet: the worker names its calls in messages.
std::atomic<uint32_t>* CWorkerProcess::CallWord() { return nullptr; }

void CWorkerProcess::Kill() { (void)::TerminateProcess(m_pImpl->hProcess.Get(), kKilledExitCode); }

bool CWorkerProcess::WaitEnd(std::chrono::milliseconds wait, CChildEnd& end) {
  const DWORD nWait = wait.count() <= 0 ? 0 : wait.count() > 1000000 ? 1000000 : static_cast<DWORD>(wait.count());
  if (::WaitForSingleObject(m_pImpl->hProcess.Get(), nWait) != WAIT_OBJECT_0) return false;
  DWORD dwCode = 0;
  if (!::GetExitCodeProcess(m_pImpl->hProcess.Get(), &dwCode)) return false;
  end = CChildEnd{false, static_cast<int>(dwCode)};
  return true;
}

struct CParentChannel::CImpl {
  CHandle hIn;
  CHandle hOut;
};

namespace {

// A handle of this process's own on the standard handle nStd, when that is
// a pipe; the C runtime's descriptor keeps the original.
bool TakeStdPipe(DWORD nStd, CHandle& hTaken) {
  const HANDLE h = ::GetStdHandle(nStd);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_PIPE) return false;
  HANDLE hNew = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &hNew, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  hTaken.Reset(hNew);
  return true;
}

// Points the standard input and output, of the system and of the C runtime,
// at the null device; the originals close with them.
void DetachStdHandles() {
  const HANDLE hNull = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (hNull != INVALID_HANDLE_VALUE) {  // stays open while the process runs, as a standard handle must
    (void)::SetStdHandle(STD_INPUT_HANDLE, hNull);
    (void)::SetStdHandle(STD_OUTPUT_HANDLE, hNull);
  }
  (void)::_wfreopen(L"NUL", L"w", stdout);
  (void)::_wfreopen(L"NUL", L"r", stdin);
}

}  // namespace

std::unique_ptr<CParentChannel> CParentChannel::Take() {
  static std::atomic<bool> s_bTaken{false};
  if (s_bTaken.exchange(true)) return nullptr;
  // A library that crashes ends the worker at once, with its exception code:
  // no error report or debugger is started that would hold it up until the time-out.
  (void)::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  auto pImpl = std::make_unique<CImpl>();
  if (!TakeStdPipe(STD_INPUT_HANDLE, pImpl->hIn) || !TakeStdPipe(STD_OUTPUT_HANDLE, pImpl->hOut)) return nullptr;
  DetachStdHandles();
  return std::unique_ptr<CParentChannel>(new CParentChannel(std::move(pImpl)));
}

CParentChannel::CParentChannel(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}
CParentChannel::~CParentChannel() = default;

bool CParentChannel::Read(void* pData, size_t n) {
  char* p = static_cast<char*>(pData);
  while (n > 0) {
    DWORD nGot = 0;
    if (!::ReadFile(m_pImpl->hIn.Get(), p, ChunkOf(n), &nGot, nullptr) || nGot == 0) return false;
    p += nGot;
    n -= nGot;
  }
  return true;
}

std::atomic<uint32_t>* CParentChannel::CallWord() { return nullptr; }

bool CParentChannel::Write(const void* pData, size_t n) {
  const char* p = static_cast<const char*>(pData);
  while (n > 0) {
    DWORD nSent = 0;
    if (!::WriteFile(m_pImpl->hOut.Get(), p, ChunkOf(n), &nSent, nullptr) || nSent == 0) return false;
    p += nSent;
    n -= nSent;
  }
  return true;
}

}  // namespace qal
