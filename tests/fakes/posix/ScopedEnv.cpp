#include <cstdlib>

#include "tests/fakes/ScopedEnv.h"

namespace qal::test {

void SetTestEnv(const std::string& strName, const std::optional<std::string>& optValue) {
  if (optValue)
    ::setenv(strName.c_str(), optValue->c_str(), 1);
  else
    ::unsetenv(strName.c_str());
}

std::optional<std::string> GetTestEnv(const std::string& strName) {
  const char* psz = std::getenv(strName.c_str());
  if (psz == nullptr) return std::nullopt;
  return std::string(psz);
}

CScopedEnv::CScopedEnv(std::string strName, const std::optional<std::string>& optValue)
    : m_strName(std::move(strName)), m_optEarlier(GetTestEnv(m_strName)) {
  SetTestEnv(m_strName, optValue);
}

CScopedEnv::~CScopedEnv() { SetTestEnv(m_strName, m_optEarlier); }

}  // namespace qal::test
