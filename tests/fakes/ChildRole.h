// Parts of a test that run in processes of their own, where a test needs
// several processes at once or one that ends abruptly: the test program is
// started again as "<program> --child ROLE ARGS...", and its main
// (tests/fakes/ChildMain.cpp) runs that role in place of the tests. A role
// is a function of the test's file, registered by name at namespace scope:
//
//   const bool kRegistered = test::RegisterChildRole("writer", [](const std::vector<std::string>& args) { ... });
//
// Its return value is the process's exit code. The child inherits the test's
// environment (tests/fakes/ScopedEnv.h).
#pragma once

#include <string>
#include <vector>

#include "tests/fakes/TestProcess.h"

namespace qal::test {

using FnChildRole = int (*)(const std::vector<std::string>& vecArgs);

// Registers fn under strName; true (a value to initialise a constant with).
bool RegisterChildRole(const std::string& strName, FnChildRole fn);

// Starts this test program in the role strName with the arguments.
CTestProcess StartChildRole(const std::string& strName, const std::vector<std::string>& vecArgs);

// What main does with its arguments: when they name a child role, runs it
// and stores its exit code in nExit; false when they do not (run the tests).
bool RunChildRole(int argc, char** argv, int& nExit);

}  // namespace qal::test
