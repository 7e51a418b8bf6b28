#include "softtoken/CTokenAdmin.h"

#include <sstream>

#include "base/HexDigits.h"
#include "crypto/Sm2.h"
#include "softtoken/CKeyVault.h"
#include "softtoken/PinAttempt.h"

namespace qal {

namespace {

constexpr size_t kMaxNameLen = 64;  // application and container names
constexpr size_t kMaxPinLen = 49;   // the longest PIN the device layer sends
constexpr uint32_t kMaxRetries = 255;

bool CheckText(const char* what, const std::string& value, size_t nMax, bool bMayBeEmpty, std::string& strError) {
  if (value.empty() && !bMayBeEmpty) {
    strError = std::string(what) + " must not be empty";
    return false;
  }
  if (value.size() > nMax) {
    strError = std::string(what) + " is " + std::to_string(value.size()) + " bytes long; at most " +
               std::to_string(nMax) + " fit";
    return false;
  }
  if (value.find('\0') != std::string::npos) {
    strError = std::string(what) + " must not contain a NUL byte";
    return false;
  }
  return true;
}

bool CheckInit(const CInitOptions& o, std::string& strError) {
  if (!CheckText("the serial number", o.m_strSerial, kSerialWidth, false, strError) ||
      !CheckText("the manufacturer", o.m_strManufacturer, kManufacturerWidth, true, strError) ||
      !CheckText("the issuer", o.m_strIssuer, kIssuerWidth, true, strError) ||
      !CheckText("the label", o.m_strLabel, kLabelWidth, true, strError) ||
      !CheckText("the application name", o.m_strApp, kMaxNameLen, false, strError) ||
      !CheckText("the container name", o.m_strContainer, kMaxNameLen, false, strError) ||
      !CheckText("the user PIN", o.m_strPin, kMaxPinLen, false, strError) ||
      !CheckText("the SO PIN", o.m_strSoPin, kMaxPinLen, false, strError))
    return false;
  if (o.m_nRetries < 1 || o.m_nRetries > kMaxRetries) {
    strError = "the retry count must be between 1 and " + std::to_string(kMaxRetries);
    return false;
  }
  return true;
}

// Builds a container holding key d and certificate der, sealed under dataKey.
bool MakeContainer(const std::string& strSerial, const std::string& strApp, const std::string& strName,
                   const Bytes& dataKey, const Bytes& d, Bytes der, CContainerRecord& out) {
  CContainerRecord c;
  c.m_strName = strName;
  c.m_vecCertificate = std::move(der);
  if (!Sm2PublicFromPrivate(d, c.m_vecPublicX, c.m_vecPublicY) ||
      !CKeyVault::Seal(dataKey, d, CKeyVault::Context(strSerial, strApp, strName), c.m_vecSealedKey))
    return false;
  out = std::move(c);
  return true;
}

bool BuildToken(const CInitOptions& o, CTokenRecord& token, std::string& strError) {
  token.m_strSerial = o.m_strSerial;
  token.m_strManufacturer = o.m_strManufacturer;
  token.m_strIssuer = o.m_strIssuer;
  token.m_strLabel = o.m_strLabel;
  token.m_bPresent = true;
  CApplicationRecord app;
  app.m_strName = o.m_strApp;
  app.m_nMaxRetries = app.m_nRetriesLeft = o.m_nRetries;
  Bytes dataKey, d, x, y, der;
  const std::string context = CKeyVault::Context(o.m_strSerial, o.m_strApp);
  CContainerRecord cont;
  bool ok = CKeyVault::NewDataKey(dataKey) && CKeyVault::MakePinRecord(o.m_strPin, dataKey, context, app.m_userPin) &&
            CKeyVault::MakePinRecord(o.m_strSoPin, dataKey, context, app.m_soPin) && Sm2GenerateKey(d, x, y) &&
            Sm2MakeSelfSignedCertificate(d, o.m_strLabel.empty() ? o.m_strSerial : o.m_strLabel + " " + o.m_strSerial,
                                            o.m_strIssuer, der) &&
            MakeContainer(o.m_strSerial, o.m_strApp, o.m_strContainer, dataKey, d, std::move(der), cont);
  CKeyVault::Wipe(dataKey);
  CKeyVault::Wipe(d);
  if (!ok) {
    strError = "the key pair or certificate could not be made (OpenSSL failed)";
    return false;
  }
  app.m_vecContainers.push_back(std::move(cont));
  token.m_vecApplications.push_back(std::move(app));
  return true;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(char(c));
    } else {
      out += "\\x";
      AppendHexByte(out, c, true);
    }
  }
  return out;
}

void DescribeApplication(const CApplicationRecord& app, std::ostringstream& out) {
  out << "application: " << Printable(app.m_strName) << "\n";
  out << "  retries left: " << app.m_nRetriesLeft << "\n";
  out << "  max retries: " << app.m_nMaxRetries << "\n";
  out << "  user PIN: " << (app.m_nRetriesLeft == 0 ? "locked" : "not locked") << "\n";
  for (const auto& c : app.m_vecContainers) {
    out << "  container: " << Printable(c.m_strName) << "\n";
    out << "    certificate: " << (c.m_vecCertificate.empty() ? std::string("none")
                                                                : std::to_string(c.m_vecCertificate.size()) + " bytes")
        << "\n";
    out << "    signing key: " << (c.m_vecSealedKey.empty() ? "none" : "SM2") << "\n";
  }
}

// The application of a token, or an error text naming what is missing.
CApplicationRecord* FindApp(CTokenRecord& token, const std::string& strApp, std::string& strError) {
  CApplicationRecord* pApp = token.FindApplication(strApp);
  if (!pApp) strError = "token \"" + token.m_strSerial + "\" has no application \"" + strApp + "\"";
  return pApp;
}

// Opens the SO PIN record of app; false (with a message) when it does not.
bool OpenWithSoPin(const CTokenRecord& token, const CApplicationRecord& app, const std::string& strSoPin,
                   Bytes& dataKey, std::string& strError) {
  switch (CKeyVault::OpenPinRecord(strSoPin, app.m_soPin, CKeyVault::Context(token.m_strSerial, app.m_strName),
                                   dataKey)) {
    case EPinCheck::kOk: return true;
    case EPinCheck::kWrong: strError = "wrong SO PIN"; return false;
    case EPinCheck::kCorrupt: strError = "the token's key material is damaged"; return false;
  }
  return false;
}

}  // namespace

CTokenAdmin::CTokenAdmin(CTokenStore store) : m_store(std::move(store)) {}

bool CTokenAdmin::Init(const CInitOptions& options, std::string& strError) {
  if (!CheckInit(options, strError)) return false;
  CTokenRecord existing;
  std::string readError;
  const EStoreStatus status = m_store.Read(options.m_strSerial, existing, readError);
  if (status == EStoreStatus::kIoError) {
    strError = readError;
    return false;
  }
  if (status != EStoreStatus::kNotFound) {  // checked again under the lock by Create
    strError = "a token with serial number \"" + options.m_strSerial + "\" already exists";
    return false;
  }
  CTokenRecord token;
  if (!BuildToken(options, token, strError)) return false;
  return m_store.Create(token, strError) == EStoreStatus::kOk;
}

bool CTokenAdmin::Show(const std::string& strSerial, std::string& strOut, std::string& strError) {
  CTokenRecord token;
  if (m_store.Read(strSerial, token, strError) != EStoreStatus::kOk) return false;
  std::ostringstream out;
  out << "serial: " << Printable(token.m_strSerial) << "\n";
  out << "manufacturer: " << Printable(token.m_strManufacturer) << "\n";
  out << "issuer: " << Printable(token.m_strIssuer) << "\n";
  out << "label: " << Printable(token.m_strLabel) << "\n";
  out << "state: " << (token.m_bPresent ? "plugged in" : "unplugged") << "\n";
  for (const auto& app : token.m_vecApplications) DescribeApplication(app, out);
  strOut = out.str();
  return true;
}

std::string CTokenAdmin::List() {
  std::ostringstream out;
  for (const auto& entry : m_store.List()) {
    if (entry.m_status != EStoreStatus::kOk) {
      out << entry.m_strFile << ": error: " << entry.m_strError << "\n";
      continue;
    }
    const CTokenRecord& t = entry.m_token;
    bool bLocked = false;
    for (const auto& app : t.m_vecApplications) bLocked = bLocked || app.m_nRetriesLeft == 0;
    out << Printable(t.m_strSerial) << "\t" << Printable(t.m_strManufacturer) << "\t"
        << (t.m_bPresent ? "plugged in" : "unplugged") << (bLocked ? ", locked" : "") << "\n";
  }
  return out.str();
}

bool CTokenAdmin::SetPresent(const std::string& strSerial, bool bPresent, std::string& strError) {
  return m_store.Update(
             strSerial,
             [&](CTokenRecord& token) {
               const bool bChanged = token.m_bPresent != bPresent;
               token.m_bPresent = bPresent;
               return bChanged;
             },
             strError) == EStoreStatus::kOk;
}

bool CTokenAdmin::Unblock(const std::string& strSerial, const std::string& strApp, const std::string& strSoPin,
                          const std::string& strNewPin, std::string& strError) {
  if (!CheckText("the new user PIN", strNewPin, kMaxPinLen, false, strError)) return false;
  bool ok = false;
  EStoreStatus status = m_store.Update(
      strSerial,
      [&](CTokenRecord& token) {
        CApplicationRecord* pApp = FindApp(token, strApp, strError);
        Bytes dataKey;
        if (!pApp || !OpenWithSoPin(token, *pApp, strSoPin, dataKey, strError)) return false;
        ok = CKeyVault::MakePinRecord(strNewPin, dataKey, CKeyVault::Context(strSerial, strApp), pApp->m_userPin);
        CKeyVault::Wipe(dataKey);
        if (!ok) strError = "the new PIN could not be set (OpenSSL failed)";
        pApp->m_nRetriesLeft = pApp->m_nMaxRetries;
        return ok;
      },
      strError);
  return status == EStoreStatus::kOk && ok;
}

bool CTokenAdmin::Import(const CImportOptions& o, std::string& strError) {
  if (!CheckText("the container name", o.m_strContainer, kMaxNameLen, false, strError)) return false;
  Bytes d, der, x, y;
  if (!Sm2LoadPrivateKeyPem(o.m_strKeyPem, d, strError)) return false;
  if (!Sm2LoadCertificate(o.m_strCertificate, der, x, y, strError)) return false;
  Bytes kx, ky;
  if (!Sm2PublicFromPrivate(d, kx, ky) || kx != x || ky != y) {
    CKeyVault::Wipe(d);
    strError = "the private key does not belong to the certificate";
    return false;
  }
  bool ok = false;
  EStoreStatus status = m_store.Update(
      o.m_strSerial,
      [&](CTokenRecord& token) {
        CApplicationRecord* pApp = FindApp(token, o.m_strApp, strError);
        Bytes dataKey;
        if (!pApp || !OpenWithSoPin(token, *pApp, o.m_strSoPin, dataKey, strError)) return false;
        CContainerRecord cont;
        ok = MakeContainer(o.m_strSerial, o.m_strApp, o.m_strContainer, dataKey, d, der, cont);
        CKeyVault::Wipe(dataKey);
        if (!ok) {
          strError = "the key could not be sealed (OpenSSL failed)";
          return false;
        }
        if (CContainerRecord* pOld = pApp->FindContainer(o.m_strContainer)) *pOld = std::move(cont);
        else pApp->m_vecContainers.push_back(std::move(cont));
        return true;
      },
      strError);
  CKeyVault::Wipe(d);
  return status == EStoreStatus::kOk && ok;
}

bool CTokenAdmin::Delete(const std::string& strSerial, std::string& strError) {
  return m_store.Remove(strSerial, strError) == EStoreStatus::kOk;
}

bool CTokenAdmin::Verify(const std::string& strSerial, const std::string& strApp, const std::string& strPin,
                         std::string& strOut, std::string& strError) {
  ULONG nRetries = 0;
  Bytes dataKey;
  std::string strStoreError;
  const ULONG rc = AttemptUserPin(m_store, strSerial, strApp, strPin, nRetries, dataKey, &strStoreError);
  CKeyVault::Wipe(dataKey);
  switch (rc) {
    case SAR_OK: strOut = "PIN correct; retries left: " + std::to_string(nRetries) + "\n"; return true;
    case SAR_PIN_INCORRECT: strError = "wrong PIN; retries left: " + std::to_string(nRetries); return false;
    case SAR_PIN_LOCKED: strError = "the PIN is locked; retries left: 0"; return false;
    case SAR_DEVICE_REMOVED: strError = "token \"" + strSerial + "\" is missing or unplugged"; return false;
    case SAR_APPLICATION_NOT_EXISTS: strError = "no application \"" + strApp + "\""; return false;
    case SAR_READFILEERR: strError = "token \"" + strSerial + "\" has a corrupt file"; return false;
    default:
      strError = "the attempt could not be recorded" + (strStoreError.empty() ? "" : ": " + strStoreError);
      return false;
  }
}

}  // namespace qal
