/*
 * Starts the running test program again with a role name in its arguments, and on the child's side
 * looks that name up and calls the function registered for it. Registration has to happen before
 * main, in parent and child alike, since both run the same program.
 */
#include "tests/fakes/ChildRole.h"

#include <cstdio>
#include <map>

#include "platform/ModulePath.h"

namespace qal::test {
namespace {

constexpr char kChildSwitch[] = "--child";

// A local static is built on first use, so registrations from other files' initialisers work in
// whatever order they run.
std::map<std::string, FnChildRole>& Roles() {
  static std::map<std::string, FnChildRole> s_roles;
  return s_roles;
}

}  // namespace

bool RegisterChildRole(const std::string& strName, FnChildRole fn) {
  Roles()[strName] = fn;
  return true;
}

CTestProcess StartChildRole(const std::string& strName, const std::vector<std::string>& vecArgs) {
  std::vector<std::string> vecAll{kChildSwitch, strName};
  vecAll.insert(vecAll.end(), vecArgs.begin(), vecArgs.end());
  return CTestProcess(GetExecutablePath(), vecAll);
}

bool RunChildRole(int argc, char** argv, int& nExit) {
  if (argc < 3 || std::string(argv[1]) != kChildSwitch) return false;
  const auto it = Roles().find(argv[2]);
  if (it == Roles().end()) {
    std::fprintf(stderr, "no child role %s in this test program\n", argv[2]);
    nExit = 2;
    return true;
  }
  nExit = it->second(std::vector<std::string>(argv + 3, argv + argc));
  return true;
}

}  // namespace qal::test
