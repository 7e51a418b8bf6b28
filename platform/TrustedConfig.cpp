#include "platform/TrustedConfig.h"

namespace qal {

ETrust LoadTrustedConfig(const std::string& strPath, CIniFile& ini, std::string& strWhy) {
  std::string strResolved;
  const ETrust eTrust = CheckTrustedFile(strPath, strWhy, &strResolved);
  // Read by the resolved path: no link on it, and no folder that another user
  // could change. A file gone since gives the defaults.
  if (eTrust == ETrust::kTrusted) (void)ini.Load(strResolved);
  return eTrust;
}

}  // namespace qal
