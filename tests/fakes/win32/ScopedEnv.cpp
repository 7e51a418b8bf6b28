#include <cstdlib>

#include "tests/fakes/ScopedEnv.h"

namespace qal::test {

// The C runtime's copy (read by getenv in this program and in the DLLs sharing
// its runtime) and the process's own block (inherited by started programs)
// change together through _putenv_s; an empty value removes the name.
void SetTestEnv(const std::string& strName, const std::optional<std::string>& optValue) {
  ::_putenv_s(strName.c_str(), optValue ? optValue->c_str() : "");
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
