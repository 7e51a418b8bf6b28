// A program run as a child process with an environment of the test's choosing
// and its standard error in a file, for the tests that drive the real
// executable. Only the child started here is ever stopped or ended. The system
// calls live in posix/TestChild.cpp and win32/TestChild.cpp.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qal::test {

class CTestChild {
 public:
  // Starts strProgram with vecArgs (no shell); the environment is this
  // process's without the names in vecUnset, with mapSet added; standard error
  // appended to strStderrFile, standard output to the null device. On Windows
  // the child gets its own process group on this console so that RequestStop
  // can reach it.
  CTestChild(const std::string& strProgram, const std::vector<std::string>& vecArgs,
             const std::map<std::string, std::string>& mapSet, const std::vector<std::string>& vecUnset,
             const std::string& strStderrFile);
  // Kills and reaps the child if it still runs.
  ~CTestChild();
  CTestChild(const CTestChild&) = delete;
  CTestChild& operator=(const CTestChild&) = delete;

  bool Started() const;
  // The process id (0 when it did not start).
  unsigned long Id() const;
  // Asks the child to stop: SIGTERM on POSIX, CTRL_BREAK_EVENT to its process group on Windows.
  void RequestStop();
  // Ends the child at once (SIGKILL, TerminateProcess).
  void Kill();
  // True once the child has ended; never waits.
  bool HasExited();
  // The exit code once the child has ended by itself within the time, else
  // nothing (also when a signal ended it). Waits on the process itself.
  std::optional<int> WaitExitCode(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  struct CImpl;

 private:
  std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace qal::test
