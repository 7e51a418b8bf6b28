// An environment variable of the test process set for one scope: the earlier
// value (or its absence) comes back at destruction. Libraries loaded into the
// process and programs it starts see it. The system calls live in
// posix/ScopedEnv.cpp and win32/ScopedEnv.cpp.
#pragma once

#include <optional>
#include <string>

namespace qal::test {

class CScopedEnv {
 public:
  // Sets strName to strValue, or removes it when optValue is empty.
  CScopedEnv(std::string strName, const std::optional<std::string>& optValue);
  ~CScopedEnv();
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  std::string m_strName;
  std::optional<std::string> m_optEarlier;
};

// The platform's own setting and removal, shared by the class and its callers.
void SetTestEnv(const std::string& strName, const std::optional<std::string>& optValue);
std::optional<std::string> GetTestEnv(const std::string& strName);

}  // namespace qal::test
