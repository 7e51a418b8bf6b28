#include "softtoken/CSoftToken.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/Sm2.h"
#include "crypto/Sm3.h"
#include "softtoken/CKeyVault.h"
#include "softtoken/PinAttempt.h"

namespace qal {

struct CSoftToken::CDeviceSession {
  std::string m_strSerial;
};

struct CSoftToken::CAppSession {
  std::string m_strSerial;
  std::string m_strApp;
  std::mutex m_mutex;
  Bytes m_vecDataKey;  // set while the user PIN is verified
  ~CAppSession() { CKeyVault::Wipe(m_vecDataKey); }
};

struct CSoftToken::CContainerSession {
  std::shared_ptr<CAppSession> m_pApp;
  std::string m_strContainer;
};

struct CSoftToken::CHashSession {
  std::mutex m_mutex;
  CSm3Hash m_hash;
  bool m_bFinished = false;
};

namespace {

constexpr size_t kCoordField = 64;
constexpr size_t kCoordLen = 32;

// Writes a name list: each name NUL-terminated, then one more NUL, the rest of
// the buffer zero. A null buffer asks for the size.
ULONG FillNameList(const std::vector<std::string>& names, LPSTR szList, ULONG* pulSize) {
  if (!pulSize) return SAR_INVALIDPARAMERR;
  size_t needed = 1;
  for (const auto& name : names) needed += name.size() + 1;
  const ULONG available = *pulSize;
  *pulSize = ULONG(needed);
  if (!szList) return SAR_OK;
  if (available < needed) return SAR_BUFFER_TOO_SMALL;
  std::memset(szList, 0, available);
  size_t pos = 0;
  for (const auto& name : names) {
    std::memcpy(szList + pos, name.data(), name.size());
    pos += name.size() + 1;
  }
  return SAR_OK;
}

bool Listable(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

// Copies an output of n bytes, with the usual size protocol of GM/T 0016.
ULONG CopyOut(const uint8_t* data, size_t n, BYTE* pbOut, ULONG* pulLen) {
  if (!pulLen) return SAR_INVALIDPARAMERR;
  const ULONG available = *pulLen;
  *pulLen = ULONG(n);
  if (!pbOut) return SAR_OK;
  if (available < n) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(pbOut, data, n);
  return SAR_OK;
}

void CopyText(CHAR* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Reads the right-aligned 32-byte value of a 64-byte field.
Bytes Coord(const BYTE* field) { return Bytes(field + kCoordField - kCoordLen, field + kCoordField); }

}  // namespace

CSoftToken::CSoftToken(CTokenStore store) : m_store(std::move(store)) {}

ULONG CSoftToken::LoadToken(const std::string& strSerial, CTokenRecord& token) const {
  std::string err;
  switch (m_store.Read(strSerial, token, err)) {
    case EStoreStatus::kOk: return token.m_bPresent ? SAR_OK : SAR_DEVICE_REMOVED;
    case EStoreStatus::kNotFound: return SAR_DEVICE_REMOVED;
    default: return SAR_READFILEERR;
  }
}

ULONG CSoftToken::LoadSharedToken(const std::string& strSerial, std::shared_ptr<const CTokenRecord>& pToken) const {
  std::string err;
  switch (m_store.ReadShared(strSerial, pToken, err)) {
    case EStoreStatus::kOk: return pToken->m_bPresent ? SAR_OK : SAR_DEVICE_REMOVED;
    case EStoreStatus::kNotFound: return SAR_DEVICE_REMOVED;
    default: return SAR_READFILEERR;
  }
}

ULONG CSoftToken::LoadApplication(const CAppSession& app, CTokenRecord& token,
                                  const CApplicationRecord*& pApp) const {
  ULONG rc = LoadToken(app.m_strSerial, token);
  if (rc != SAR_OK) return rc;
  pApp = token.FindApplication(app.m_strApp);
  return pApp ? SAR_OK : SAR_APPLICATION_NOT_EXISTS;
}

ULONG CSoftToken::LoadContainer(const CContainerSession& cont, CTokenRecord& token,
                                const CContainerRecord*& pCont) const {
  const CApplicationRecord* pApp = nullptr;
  ULONG rc = LoadApplication(*cont.m_pApp, token, pApp);
  if (rc != SAR_OK) return rc;
  pCont = pApp->FindContainer(cont.m_strContainer);
  return pCont ? SAR_OK : SAR_FILE_NOT_EXIST;
}

ULONG CSoftToken::EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  std::vector<std::string> names;
  // A store folder that cannot be trusted (another user's, or writable by
  // others) gives no token at all.
  std::string strError;
  if (m_store.CheckFolder(strError) == EStoreStatus::kIoError) return SAR_FILEERR;
  for (const auto& entry : m_store.ListShared()) {
    if (entry.m_status != EStoreStatus::kOk) continue;  // a broken file hides only its own token
    if (bPresent && !entry.m_pToken->m_bPresent) continue;
    if (Listable(entry.m_pToken->m_strSerial)) names.push_back(entry.m_pToken->m_strSerial);
  }
  return FillNameList(names, szNameList, pulSize);
}

ULONG CSoftToken::ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  if (!szName || !phDev) return SAR_INVALIDPARAMERR;
  auto pDev = std::make_shared<CDeviceSession>();
  pDev->m_strSerial = szName;
  std::shared_ptr<const CTokenRecord> pToken;
  ULONG rc = LoadSharedToken(pDev->m_strSerial, pToken);
  if (rc != SAR_OK) return rc;
  *phDev = m_handles.Add(EHandleKind::kDevice, nullptr, pDev);
  return SAR_OK;
}

ULONG CSoftToken::DisConnectDev(DEVHANDLE hDev) {
  return m_handles.Remove(hDev, EHandleKind::kDevice) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG CSoftToken::GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  auto pDev = m_handles.Get<CDeviceSession>(hDev, EHandleKind::kDevice);
  if (!pDev) return SAR_INVALIDHANDLEERR;
  if (!pDevInfo) return SAR_INVALIDPARAMERR;
  std::shared_ptr<const CTokenRecord> pToken;
  ULONG rc = LoadSharedToken(pDev->m_strSerial, pToken);
  if (rc != SAR_OK) return rc;
  const CTokenRecord& token = *pToken;
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  info.Version = {1, 0};
  CopyText(info.Manufacturer, sizeof info.Manufacturer, token.m_strManufacturer);
  CopyText(info.Issuer, sizeof info.Issuer, token.m_strIssuer);
  CopyText(info.Label, sizeof info.Label, token.m_strLabel);
  CopyText(info.SerialNumber, sizeof info.SerialNumber, token.m_strSerial);
  info.HWVersion = {1, 0};
  info.FirmwareVersion = {1, 0};
  info.AlgAsymCap = SGD_SM2_1;
  info.AlgHashCap = SGD_SM3;
  info.TotalSpace = 65536;
  info.FreeSpace = 32768;
  info.MaxECCBufferSize = 1024;
  info.MaxBufferSize = 4096;
  std::memcpy(pDevInfo, &info, sizeof info);
  return SAR_OK;
}

ULONG CSoftToken::EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  auto pDev = m_handles.Get<CDeviceSession>(hDev, EHandleKind::kDevice);
  if (!pDev) return SAR_INVALIDHANDLEERR;
  CTokenRecord token;
  ULONG rc = LoadToken(pDev->m_strSerial, token);
  if (rc != SAR_OK) return rc;
  std::vector<std::string> names;
  for (const auto& app : token.m_vecApplications)
    if (Listable(app.m_strName)) names.push_back(app.m_strName);
  return FillNameList(names, szAppName, pulSize);
}

ULONG CSoftToken::OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  auto pDev = m_handles.Get<CDeviceSession>(hDev, EHandleKind::kDevice);
  if (!pDev) return SAR_INVALIDHANDLEERR;
  if (!szAppName || !phApplication) return SAR_INVALIDPARAMERR;
  auto pApp = std::make_shared<CAppSession>();
  pApp->m_strSerial = pDev->m_strSerial;
  pApp->m_strApp = szAppName;
  CTokenRecord token;
  const CApplicationRecord* pRecord = nullptr;
  ULONG rc = LoadApplication(*pApp, token, pRecord);
  if (rc != SAR_OK) return rc;
  HAPPLICATION h = m_handles.Add(EHandleKind::kApplication, hDev, pApp);
  if (!h) return SAR_INVALIDHANDLEERR;  // the device was closed meanwhile
  *phApplication = h;
  return SAR_OK;
}

ULONG CSoftToken::CloseApplication(HAPPLICATION hApplication) {
  return m_handles.Remove(hApplication, EHandleKind::kApplication) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG CSoftToken::VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  auto pApp = m_handles.Get<CAppSession>(hApplication, EHandleKind::kApplication);
  if (!pApp) return SAR_INVALIDHANDLEERR;
  if (!szPIN) return SAR_INVALIDPARAMERR;
  if (ulPINType == ADMIN_TYPE) return SAR_NOTSUPPORTYETERR;
  if (ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
  std::string pin = szPIN;
  ULONG nRetries = 0;
  Bytes dataKey;
  const ULONG rc = AttemptUserPin(m_store, pApp->m_strSerial, pApp->m_strApp, pin, nRetries, dataKey);
  CKeyVault::Wipe(pin);
  if (pulRetryCount && (rc == SAR_OK || rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED)) *pulRetryCount = nRetries;
  std::lock_guard<std::mutex> lock(pApp->m_mutex);
  CKeyVault::Wipe(pApp->m_vecDataKey);
  if (rc == SAR_OK) pApp->m_vecDataKey = std::move(dataKey);
  CKeyVault::Wipe(dataKey);
  return rc;
}

ULONG CSoftToken::GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                             ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  auto pApp = m_handles.Get<CAppSession>(hApplication, EHandleKind::kApplication);
  if (!pApp) return SAR_INVALIDHANDLEERR;
  if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
  if (ulPINType == ADMIN_TYPE) return SAR_NOTSUPPORTYETERR;
  if (ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
  CTokenRecord token;
  const CApplicationRecord* pRecord = nullptr;
  ULONG rc = LoadApplication(*pApp, token, pRecord);
  if (rc != SAR_OK) return rc;
  *pulMaxRetryCount = pRecord->m_nMaxRetries;
  *pulRemainRetryCount = pRecord->m_nRetriesLeft;
  *pbDefaultPin = FALSE;
  return SAR_OK;
}

ULONG CSoftToken::EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  auto pApp = m_handles.Get<CAppSession>(hApplication, EHandleKind::kApplication);
  if (!pApp) return SAR_INVALIDHANDLEERR;
  CTokenRecord token;
  const CApplicationRecord* pRecord = nullptr;
  ULONG rc = LoadApplication(*pApp, token, pRecord);
  if (rc != SAR_OK) return rc;
  std::vector<std::string> names;
  for (const auto& cont : pRecord->m_vecContainers)
    if (Listable(cont.m_strName)) names.push_back(cont.m_strName);
  return FillNameList(names, szContainerName, pulSize);
}

ULONG CSoftToken::OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  auto pApp = m_handles.Get<CAppSession>(hApplication, EHandleKind::kApplication);
  if (!pApp) return SAR_INVALIDHANDLEERR;
  if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
  auto pCont = std::make_shared<CContainerSession>();
  pCont->m_pApp = pApp;
  pCont->m_strContainer = szContainerName;
  CTokenRecord token;
  const CContainerRecord* pRecord = nullptr;
  ULONG rc = LoadContainer(*pCont, token, pRecord);
  if (rc != SAR_OK) return rc;
  HCONTAINER h = m_handles.Add(EHandleKind::kContainer, hApplication, pCont);
  if (!h) return SAR_INVALIDHANDLEERR;
  *phContainer = h;
  return SAR_OK;
}

ULONG CSoftToken::CloseContainer(HCONTAINER hContainer) {
  return m_handles.Remove(hContainer, EHandleKind::kContainer) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG CSoftToken::ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  auto pCont = m_handles.Get<CContainerSession>(hContainer, EHandleKind::kContainer);
  if (!pCont) return SAR_INVALIDHANDLEERR;
  if (!pulCertLen) return SAR_INVALIDPARAMERR;
  CTokenRecord token;
  const CContainerRecord* pRecord = nullptr;
  ULONG rc = LoadContainer(*pCont, token, pRecord);
  if (rc != SAR_OK) return rc;
  if (!bSignFlag || pRecord->m_vecCertificate.empty()) return SAR_CERTNOTFOUNTERR;
  return CopyOut(pRecord->m_vecCertificate.data(), pRecord->m_vecCertificate.size(), pbCert, pulCertLen);
}

ULONG CSoftToken::ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  auto pCont = m_handles.Get<CContainerSession>(hContainer, EHandleKind::kContainer);
  if (!pCont) return SAR_INVALIDHANDLEERR;
  if (!pulBlobLen) return SAR_INVALIDPARAMERR;
  CTokenRecord token;
  const CContainerRecord* pRecord = nullptr;
  ULONG rc = LoadContainer(*pCont, token, pRecord);
  if (rc != SAR_OK) return rc;
  if (!bSignFlag || pRecord->m_vecSealedKey.empty()) return SAR_KEYNOTFOUNTERR;
  ECCPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  std::memcpy(blob.XCoordinate + kCoordField - kCoordLen, pRecord->m_vecPublicX.data(), kCoordLen);
  std::memcpy(blob.YCoordinate + kCoordField - kCoordLen, pRecord->m_vecPublicY.data(), kCoordLen);
  return CopyOut(reinterpret_cast<const uint8_t*>(&blob), sizeof blob, pbBlob, pulBlobLen);
}

ULONG CSoftToken::ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  auto pCont = m_handles.Get<CContainerSession>(hContainer, EHandleKind::kContainer);
  if (!pCont) return SAR_INVALIDHANDLEERR;
  if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
  if (ulDataLen != kCoordLen) return SAR_INDATALENERR;
  Bytes dataKey;
  {
    std::lock_guard<std::mutex> lock(pCont->m_pApp->m_mutex);
    dataKey = pCont->m_pApp->m_vecDataKey;
  }
  if (dataKey.empty()) return SAR_USER_NOT_LOGGED_IN;
  CTokenRecord token;
  const CContainerRecord* pRecord = nullptr;
  ULONG rc = LoadContainer(*pCont, token, pRecord);
  if (rc == SAR_OK && pRecord->m_vecSealedKey.empty()) rc = SAR_KEYNOTFOUNTERR;
  Bytes d;
  if (rc == SAR_OK &&
      !CKeyVault::Open(dataKey, pRecord->m_vecSealedKey,
                       CKeyVault::Context(token.m_strSerial, pCont->m_pApp->m_strApp, pRecord->m_strName), d))
    rc = SAR_FAIL;  // sealed under another data key: the token was replaced since the PIN was verified
  ECCSIGNATUREBLOB sig;
  std::memset(&sig, 0, sizeof sig);
  if (rc == SAR_OK && !Sm2SignDigest(d, pbData, ulDataLen, sig.r + kCoordField - kCoordLen,
                                        sig.s + kCoordField - kCoordLen))
    rc = SAR_FAIL;
  CKeyVault::Wipe(d);
  CKeyVault::Wipe(dataKey);
  if (rc == SAR_OK) std::memcpy(pSignature, &sig, sizeof sig);
  return rc;
}

ULONG CSoftToken::ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                            ECCSIGNATUREBLOB* pSignature) {
  if (!m_handles.Get<CDeviceSession>(hDev, EHandleKind::kDevice)) return SAR_INVALIDHANDLEERR;
  if (!pECCPubKeyBlob || !pbData || !pSignature) return SAR_INVALIDPARAMERR;
  if (pECCPubKeyBlob->BitLen != 256) return SAR_INVALIDPARAMERR;
  if (ulDataLen != kCoordLen) return SAR_INDATALENERR;
  const Bytes r = Coord(pSignature->r), s = Coord(pSignature->s);
  int ok = Sm2VerifyDigest(Coord(pECCPubKeyBlob->XCoordinate), Coord(pECCPubKeyBlob->YCoordinate), pbData,
                              ulDataLen, r.data(), s.data());
  return ok == 1 ? SAR_OK : (ok == 0 ? SAR_FAIL : SAR_INVALIDPARAMERR);
}

ULONG CSoftToken::DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                             ULONG ulIDLen, HANDLE* phHash) {
  auto pDev = m_handles.Get<CDeviceSession>(hDev, EHandleKind::kDevice);
  if (!pDev) return SAR_INVALIDHANDLEERR;
  if (!phHash) return SAR_INVALIDPARAMERR;
  if (ulAlgID != SGD_SM3) return SAR_NOTSUPPORTYETERR;
  auto pHash = std::make_shared<CHashSession>();
  if (!pHash->m_hash.Init()) return SAR_HASHERR;
  if (pPubKey) {
    if (pPubKey->BitLen != 256 || (ulIDLen && !pucID) || ulIDLen > 8191) return SAR_INVALIDPARAMERR;
    uint8_t z[32];
    if (!Sm2ComputeZ(pucID, ulIDLen, Coord(pPubKey->XCoordinate), Coord(pPubKey->YCoordinate), z) ||
        !pHash->m_hash.Update(z, sizeof z))
      return SAR_HASHERR;
  }
  HANDLE h = m_handles.Add(EHandleKind::kHash, hDev, pHash);
  if (!h) return SAR_INVALIDHANDLEERR;
  *phHash = h;
  return SAR_OK;
}

ULONG CSoftToken::Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
  auto pHash = m_handles.Get<CHashSession>(hHash, EHandleKind::kHash);
  if (!pHash) return SAR_INVALIDHANDLEERR;
  if (!pulHashLen || (!pbData && ulDataLen)) return SAR_INVALIDPARAMERR;
  std::lock_guard<std::mutex> lock(pHash->m_mutex);
  if (pHash->m_bFinished) return SAR_HASHOBJERR;
  const ULONG available = *pulHashLen;
  *pulHashLen = 32;
  if (!pbHashData) return SAR_OK;
  if (available < 32) return SAR_BUFFER_TOO_SMALL;
  pHash->m_bFinished = true;
  if (!pHash->m_hash.Update(pbData, ulDataLen) || !pHash->m_hash.Final(pbHashData)) return SAR_HASHERR;
  return SAR_OK;
}

ULONG CSoftToken::CloseHandle(HANDLE hHandle) {
  return m_handles.Remove(hHandle, EHandleKind::kHash) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

}  // namespace qal
