#include "platform/TrustedConfig.h"

namespace qal {

ETrust LoadTrustedConfig(const std::string& strPath, CIniFile& ini, std::string& strWhy) {
  const ETrust eTrust = CheckTrustedFile(strPath, strWhy);
  if (eTrust == ETrust::kTrusted) (void)ini.Load(strPath);  // a file gone since gives the defaults
  return eTrust;
}

}  // namespace qal
