// The management operations behind the qal-softtoken command: create, show,
// list, plug, unplug, unblock, import into and delete tokens of one store.
// Each returns true on success; on failure strError says what went wrong in
// words for a person (it never contains a PIN or key material).
//
// Thread-safe and process-safe as CTokenStore is.
#pragma once

#include <cstdint>
#include <string>

#include "softtoken/CTokenStore.h"

namespace qal {

// Defaults of a new token.
inline constexpr char kDefaultManufacturer[] = "HSIC";
inline constexpr char kDefaultIssuer[] = "QAL Soft Token";
inline constexpr char kDefaultLabel[] = "QAL SoftToken";
inline constexpr char kDefaultUserPin[] = "20486197";
inline constexpr char kDefaultSoPin[] = "12345678";
inline constexpr uint32_t kDefaultRetries = 6;
inline constexpr char kDefaultApplication[] = "moranvel";
inline constexpr char kDefaultContainer[] = "LAB_USERCERT";

struct CInitOptions {
  std::string m_strSerial;
  std::string m_strManufacturer = kDefaultManufacturer;
  std::string m_strIssuer = kDefaultIssuer;
  std::string m_strLabel = kDefaultLabel;
  std::string m_strPin = kDefaultUserPin;
  std::string m_strSoPin = kDefaultSoPin;
  uint32_t m_nRetries = kDefaultRetries;
  std::string m_strApp = kDefaultApplication;
  std::string m_strContainer = kDefaultContainer;
};

struct CImportOptions {
  std::string m_strSerial;
  std::string m_strApp = kDefaultApplication;
  std::string m_strContainer = kDefaultContainer;
  std::string m_strKeyPem;   // SM2 private key, PEM
  std::string m_strCertificate;  // PEM or DER
  std::string m_strSoPin = kDefaultSoPin;
};

class CTokenAdmin {
 public:
  explicit CTokenAdmin(CTokenStore store);

  // A present token with one application (user PIN, SO PIN, retries) holding
  // one container with a fresh SM2 key pair and a self-signed certificate.
  // Fails, changing nothing, on an existing serial or a value too long for
  // its device-information field.
  [[nodiscard]] bool Init(const CInitOptions& options, std::string& strError);

  // A readable description of the token's state into strOut.
  [[nodiscard]] bool Show(const std::string& strSerial, std::string& strOut, std::string& strError);

  // One line per token file: serial, manufacturer, state; broken files too.
  std::string List();

  // Plugs the token in (true) or pulls it out (false).
  [[nodiscard]] bool SetPresent(const std::string& strSerial, bool bPresent, std::string& strError);

  // With the SO PIN: sets a new user PIN and restores the full retry count.
  [[nodiscard]] bool Unblock(const std::string& strSerial, const std::string& strApp, const std::string& strSoPin,
                             const std::string& strNewPin, std::string& strError);

  // With the SO PIN: puts a private key and its certificate into a container,
  // replacing what it held or creating it. The key must match the certificate.
  [[nodiscard]] bool Import(const CImportOptions& options, std::string& strError);

  [[nodiscard]] bool Delete(const std::string& strSerial, std::string& strError);

  // One attempt at the user PIN, counted as the library counts it. strOut
  // tells the outcome with the retries left.
  [[nodiscard]] bool Verify(const std::string& strSerial, const std::string& strApp, const std::string& strPin,
                            std::string& strOut, std::string& strError);

 private:
  CTokenStore m_store;
};

}  // namespace qal
