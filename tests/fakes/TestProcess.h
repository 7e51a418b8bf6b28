// Runs programs of the build beside the test: to their end, for the tests
// that drive a command line tool, or in the background, for the tests that
// need several processes at once or one to end abruptly. The system calls
// live in posix/TestProcess.cpp and win32/TestProcess.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qal::test {

struct CCommandResult {
  int m_nExit = -1;         // -1 when the program could not be started
  // Standard output and standard error together, as text: each line ends in
  // "\n" (a Windows program's "\r\n" ends are read so).
  std::string m_strOutput;
};

// Runs strProgram with the arguments (no shell) and waits for its end.
CCommandResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs);

// A program running beside the test, started with its arguments (no shell).
// Its standard output comes to the test through ReadLine; its standard error
// is the test's own. A process still running at destruction is killed and
// waited for.
class CTestProcess {
 public:
  CTestProcess(const std::string& strProgram, const std::vector<std::string>& vecArgs);
  ~CTestProcess();
  CTestProcess(CTestProcess&& other) noexcept;
  CTestProcess& operator=(CTestProcess&&) = delete;
  CTestProcess(const CTestProcess&) = delete;
  CTestProcess& operator=(const CTestProcess&) = delete;

  bool Started() const { return m_nProcess != kNone; }
  // The next line of its standard output, without its line end; false once
  // the output has ended (the process closed it or ended) with no line left.
  bool ReadLine(std::string& strLine);
  // Ends the process at once, as a crash or a power cut would stop a writer.
  void Kill();
  // Waits for its end: its exit code (on POSIX 128 plus the signal that
  // ended it); -1 when it was not started or was waited for already.
  int Wait();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t m_nProcess = kNone;  // the process ID (POSIX) or handle (Windows)
  intptr_t m_nOutput = kNone;   // the read end of its standard output
  std::string m_strPending;     // output read past the last line given out
};

}  // namespace qal::test
