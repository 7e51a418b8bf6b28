#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "tests/fakes/TestProcess.h"

extern char** environ;

namespace qal::test {
namespace {

std::vector<char*> ArgumentVector(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  std::vector<char*> argv{const_cast<char*>(strProgram.c_str())};
  for (const auto& a : vecArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A pipe whose ends close on exec: a child gets only the end given to it as
// its standard output, and no child keeps another's output open.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// Starts strProgram with its standard output on fdOut and its standard error
// on fdErr (-1: the test's own). -1 when it cannot start.
pid_t Spawn(const std::string& strProgram, const std::vector<std::string>& vecArgs, int fdOut, int fdErr) {
  std::vector<char*> argv = ArgumentVector(strProgram, vecArgs);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fdOut, 1);
  if (fdErr >= 0) posix_spawn_file_actions_adddup2(&actions, fdErr, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

CCommandResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  int fds[2];
  CCommandResult result;
  if (!MakePipe(fds)) return result;
  const pid_t pid = Spawn(strProgram, vecArgs, fds[1], fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.m_strOutput.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.m_nExit = ExitCodeOf(status);
  return result;
}

CTestProcess::CTestProcess(const std::string& strProgram, const std::vector<std::string>& vecArgs) {
  int fds[2];
  if (!MakePipe(fds)) return;
  const pid_t pid = Spawn(strProgram, vecArgs, fds[1], -1);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  m_nProcess = pid;
  m_nOutput = fds[0];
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
  if (m_nOutput != kNone) ::close(int(m_nOutput));
}

bool CTestProcess::ReadLine(std::string& strLine) {
  for (;;) {
    const size_t nEnd = m_strPending.find('\n');
    if (nEnd != std::string::npos) {
      strLine = m_strPending.substr(0, nEnd);
      m_strPending.erase(0, nEnd + 1);
      return true;
    }
    char buf[512];
    const ssize_t n = m_nOutput == kNone ? 0 : ::read(int(m_nOutput), buf, sizeof buf);
    if (n <= 0) break;
    m_strPending.append(buf, size_t(n));
  }
  strLine = std::exchange(m_strPending, std::string());
  return !strLine.empty();
}

void CTestProcess::Kill() {
  if (m_nProcess != kNone) ::kill(pid_t(m_nProcess), SIGKILL);
}

int CTestProcess::Wait() {
  if (m_nProcess == kNone) return -1;
  int status = 0;
  const pid_t pid = pid_t(std::exchange(m_nProcess, kNone));
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return ExitCodeOf(status);
}

}  // namespace qal::test
