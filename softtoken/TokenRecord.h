// The persistent state of one software token: its device information, whether
// it is plugged in, and its applications with their PINs and containers.
// Plain values; CTokenStore reads and writes them, CTokenCodec gives the file
// form. Secrets appear here only in protected form (see CKeyVault.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace qal {

// A PIN in protected form: a salted PBKDF2 verifier and the application's data
// key wrapped under a key derived from the same PIN.
struct CPinRecord {
  Bytes m_vecSalt;
  uint32_t m_nIterations = 0;
  Bytes m_vecVerifier;
  Bytes m_vecWrappedKey;
};

// A container: the signing certificate (DER), the signing public key and the
// private key sealed under the application's data key.
struct CContainerRecord {
  std::string m_strName;
  Bytes m_vecCertificate;
  Bytes m_vecPublicX;  // 32 bytes
  Bytes m_vecPublicY;  // 32 bytes
  Bytes m_vecSealedKey;
};

struct CApplicationRecord {
  std::string m_strName;
  CPinRecord m_userPin;
  CPinRecord m_soPin;
  uint32_t m_nMaxRetries = 0;
  uint32_t m_nRetriesLeft = 0;
  std::vector<CContainerRecord> m_vecContainers;

  CContainerRecord* FindContainer(const std::string& strName);
  const CContainerRecord* FindContainer(const std::string& strName) const;
};

struct CTokenRecord {
  std::string m_strSerial;
  std::string m_strManufacturer;
  std::string m_strIssuer;
  std::string m_strLabel;
  bool m_bPresent = true;
  std::vector<CApplicationRecord> m_vecApplications;

  CApplicationRecord* FindApplication(const std::string& strName);
  const CApplicationRecord* FindApplication(const std::string& strName) const;
};

// Widths of the device information texts (DEVINFO): a text may fill its field.
constexpr size_t kManufacturerWidth = 64;
constexpr size_t kIssuerWidth = 64;
constexpr size_t kLabelWidth = 32;
constexpr size_t kSerialWidth = 32;

}  // namespace qal
