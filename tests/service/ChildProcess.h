// Runs a program as a child process with an environment of the test's
// choosing and its standard error in a file, and waits for it with a bound.
// Only the child started here is ever signalled.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qal {

class CChildProcess {
 public:
  // Starts strProgram with the arguments; the environment is this process's,
  // without the names in vecUnset, with mapSet added. Standard error goes to
  // strStderrFile (appended), standard output to /dev/null.
  CChildProcess(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                const std::map<std::string, std::string>& mapSet, const std::vector<std::string>& vecUnset,
                const std::string& strStderrFile) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
      std::string entry(*p);
      std::string name = entry.substr(0, entry.find('='));
      bool bDrop = mapSet.count(name) != 0;
      for (const std::string& u : vecUnset) bDrop = bDrop || u == name;
      if (!bDrop) env.push_back(entry);
    }
    for (const auto& [name, value] : mapSet) env.push_back(name + "=" + value);
    std::vector<std::string> args = {strProgram};
    args.insert(args.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      int fdErr = open(strStderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int fdNull = open("/dev/null", O_RDWR);
      if (fdErr >= 0) dup2(fdErr, STDERR_FILENO);
      if (fdNull >= 0) dup2(fdNull, STDOUT_FILENO);
      execve(strProgram.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  ~CChildProcess() {
    if (m_pid > 0 && !m_bReaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Signal(int nSignal) {
    if (m_pid > 0 && !m_bReaped) kill(m_pid, nSignal);
  }
  // True once the child has ended (it is reaped then).
  bool HasExited() {
    if (m_bReaped) return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_bReaped = true;
    m_nStatus = status;
    return true;
  }
  // The exit code once the child has ended by itself within the time, else nothing.
  std::optional<int> WaitExitCode(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!HasExited()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(m_nStatus)) return std::nullopt;
    return WEXITSTATUS(m_nStatus);
  }

 private:
  pid_t m_pid = -1;
  bool m_bReaped = false;
  int m_nStatus = 0;
};

}  // namespace qal
