// Runs a program of the build to its end, for the tests that drive a command
// line tool. The system calls live in posix/TestProcess.cpp and
// win32/TestProcess.cpp.
#pragma once

#include <string>
#include <vector>

namespace qal::test {

struct CCommandResult {
  int m_nExit = -1;         // -1 when the program could not be started
  std::string m_strOutput;  // standard output and standard error together
};

// Runs strProgram with the arguments (no shell) and waits for its end.
CCommandResult RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs);

}  // namespace qal::test
