#include "tests/fakes/TestChild.h"
#include "tests/fakes/posix/TestChildSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace qal::test {
namespace {

// The environment entries the child gets.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& mapSet,
                                          const std::vector<std::string>& vecUnset) {
  std::vector<std::string> vecEnv;
  for (char** p = environ; *p != nullptr; ++p) {
    const std::string strEntry(*p);
    const std::string strName = strEntry.substr(0, strEntry.find('='));
    bool bDrop = mapSet.count(strName) != 0;
    for (const std::string& strUnset : vecUnset) bDrop = bDrop || strUnset == strName;
    if (!bDrop) vecEnv.push_back(strEntry);
  }
  for (const auto& [strName, strValue] : mapSet) vecEnv.push_back(strName + "=" + strValue);
  return vecEnv;
}

// Waits until pid can be reaped or the time is over: on the process's own
// descriptor where the kernel has one, else in short steps.
void AwaitEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
    ::close(fd);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

struct CTestChild::CImpl {
  pid_t pid = -1;
  bool bReaped = false;
  int nStatus = 0;

  bool Reap(int nFlags) {
    if (bReaped) return true;
    int nGot = 0;
    if (::waitpid(pid, &nGot, nFlags) != pid) return false;
    bReaped = true;
    nStatus = nGot;
    return true;
  }
  void Signal(int nSignal) {
    if (pid > 0 && !Reap(WNOHANG)) ::kill(pid, nSignal);
  }
};

CTestChild::CTestChild(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                       const std::map<std::string, std::string>& mapSet, const std::vector<std::string>& vecUnset,
                       const std::string& strStderrFile)
    : m_pImpl(std::make_unique<CImpl>()) {
  std::vector<std::string> vecEnv = ChildEnvironment(mapSet, vecUnset);
  std::vector<std::string> vecArgv = {strProgram};
  vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
  std::vector<char*> argv, envp;
  for (std::string& strArg : vecArgv) argv.push_back(strArg.data());
  for (std::string& strEntry : vecEnv) envp.push_back(strEntry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  m_pImpl->pid = ::fork();
  if (m_pImpl->pid == 0) {
    const int fdErr = ::open(strStderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int fdNull = ::open("/dev/null", O_RDWR);
    if (fdErr >= 0) ::dup2(fdErr, STDERR_FILENO);
    if (fdNull >= 0) ::dup2(fdNull, STDOUT_FILENO);
    ::execve(strProgram.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

CTestChild::~CTestChild() {
  if (m_pImpl->pid > 0 && !m_pImpl->bReaped) {
    ::kill(m_pImpl->pid, SIGKILL);
    m_pImpl->Reap(0);
  }
}

bool CTestChild::Started() const { return m_pImpl->pid > 0; }

unsigned long CTestChild::Id() const { return m_pImpl->pid > 0 ? static_cast<unsigned long>(m_pImpl->pid) : 0; }

void CTestChild::RequestStop() { m_pImpl->Signal(SIGTERM); }

void CTestChild::Kill() { m_pImpl->Signal(SIGKILL); }

bool CTestChild::HasExited() { return m_pImpl->pid <= 0 || m_pImpl->Reap(WNOHANG); }

std::optional<int> CTestChild::WaitExitCode(std::chrono::milliseconds timeout) {
  if (m_pImpl->pid <= 0) return std::nullopt;
  if (!m_pImpl->Reap(WNOHANG)) AwaitEnd(m_pImpl->pid, timeout);
  if (!m_pImpl->Reap(WNOHANG) || !WIFEXITED(m_pImpl->nStatus)) return std::nullopt;
  return WEXITSTATUS(m_pImpl->nStatus);
}

void SendSignal(CTestChild& child, int nSignal) {
  if (!child.HasExited()) ::kill(static_cast<pid_t>(child.Id()), nSignal);
}

}  // namespace qal::test
