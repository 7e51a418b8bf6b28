// The SKF functions of the test SKF library (behaviour: TestSkf.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/fakes/skf/TestSkf.h"
#include "tests/fakes/skf/TestSkfCrypto.h"
#include "tests/fakes/skf/TestSkfState.h"
#if defined(TESTSKF_FAULT_MODES)
#include "tests/fakes/skf/TestSkfFaults.h"
#endif

namespace qal::testskf {
namespace {

std::string Hex(const BYTE* pb, ULONG ulLen) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string strHex;
  for (ULONG i = 0; pb != nullptr && i < ulLen; ++i) {
    strHex += kDigits[pb[i] >> 4];
    strHex += kDigits[pb[i] & 15];
  }
  return strHex;
}

std::string Number(const ULONG* pul) { return pul ? std::to_string(*pul) : "null"; }

std::string Text(const char* sz) { return sz ? sz : "null"; }

const char kHandleLetters[] = "DACH";

// One SKF call: holds the lock for its whole length.
class CCall {
 public:
  CCall() : m_lock(StateMutex()), m_state(State()) {}

  // Logs the call, throws when scripted to, and takes the scripted result.
  void Start(const char* szFunction, const std::string& strArgs) {
    m_state.vecLog.push_back(strArgs.empty() ? szFunction : std::string(szFunction) + " " + strArgs);
    m_nEntry = m_state.vecLog.size() - 1;
#if defined(TESTSKF_FAULT_MODES)
    ApplyFault(szFunction);
#endif
    if (m_state.setThrow.erase(szFunction) != 0) {
      throw std::runtime_error(std::string("test SKF library: scripted exception in ") + szFunction);
    }
    m_ulScripted = TakeResult(szFunction);
  }

  CState& St() { return m_state; }
  ULONG Scripted() const { return m_ulScripted; }

  // The log name of a handle: "D1", or "?" for one never handed out.
  std::string Name(HANDLE h) const {
    auto it = m_state.mapHandles.find(reinterpret_cast<uintptr_t>(h));
    return it == m_state.mapHandles.end() ? "?" : it->second.strName;
  }

  // The open handle's record, or null when h is not an open handle of eKind.
  CHandleInfo* Open(HANDLE h, EHandleKind eKind) {
    auto it = m_state.mapHandles.find(reinterpret_cast<uintptr_t>(h));
    if (it == m_state.mapHandles.end() || !it->second.bOpen || it->second.eKind != eKind) return nullptr;
    return &it->second;
  }

  // Hands out a new handle and appends " -> X<n>" to this call's log entry.
  HANDLE NewHandle(EHandleKind eKind, size_t nDevice) {
    ULONG ulNumber = ++m_state.ulHandleCount[static_cast<int>(eKind)];
    uintptr_t value = (static_cast<uintptr_t>(eKind) + 1) * 0x10000 + ulNumber;
    std::string strName = kHandleLetters[static_cast<int>(eKind)] + std::to_string(ulNumber);
    m_state.mapHandles[value] = CHandleInfo{eKind, strName, nDevice, true, {}};
    m_state.vecLog[m_nEntry] += " -> " + strName;
    return reinterpret_cast<HANDLE>(value);
  }

 private:
  ULONG TakeResult(const std::string& strFunction) {
    auto queued = m_state.mapQueued.find(strFunction);
    if (queued != m_state.mapQueued.end() && !queued->second.empty()) {
      ULONG ulResult = queued->second.front();
      queued->second.pop_front();
      return ulResult;
    }
    auto fixed = m_state.mapResults.find(strFunction);
    return fixed == m_state.mapResults.end() ? SAR_OK : fixed->second;
  }

  std::lock_guard<std::mutex> m_lock;
  CState& m_state;
  size_t m_nEntry = 0;
  ULONG m_ulScripted = SAR_OK;
};

// Writes a name list the way the enumeration functions do.
ULONG WriteList(const std::string& strList, LPSTR szBuffer, ULONG* pulSize) {
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  ULONG ulLen = static_cast<ULONG>(strList.size());
  if (szBuffer != nullptr && *pulSize < ulLen) {
    *pulSize = ulLen;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (szBuffer != nullptr) std::memcpy(szBuffer, strList.data(), ulLen);
  *pulSize = ulLen;
  return SAR_OK;
}

std::string DeviceList(const CState& state) {
  if (state.optNameList[0]) return *state.optNameList[0];
  std::string strList;
  for (const CFakeDevice& device : state.vecDevices) strList += device.strName + '\0';
  return strList + '\0';
}

// Listing the applications of a device (nKind 1) or the containers of an
// application (2): the raw list set for the kind, else the one default name.
ULONG EnumChildren(const char* szFunction, HANDLE hParent, EHandleKind eParent, int nKind, const char* szDefault,
                   LPSTR szBuffer, ULONG* pulSize) {
  CCall call;
  call.Start(szFunction, call.Name(hParent) + " " + Number(pulSize));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hParent, eParent) == nullptr) return SAR_INVALIDHANDLEERR;
  const auto& optList = call.St().optNameList[nKind];
  return WriteList(optList ? *optList : std::string(szDefault) + '\0' + '\0', szBuffer, pulSize);
}

// The three close functions: the handle is closed even when the scripted
// result is a failure, since the caller drops it either way.
ULONG Close(const char* szFunction, HANDLE h, EHandleKind eKind) {
  CCall call;
  call.Start(szFunction, call.Name(h));
  CHandleInfo* pInfo = call.Open(h, eKind);
  if (pInfo == nullptr) return SAR_INVALIDHANDLEERR;
  pInfo->bOpen = false;
  return call.Scripted();
}

// Opening an application in a device or a container in an application:
// any name opens.
ULONG OpenChild(const char* szFunction, HANDLE hParent, EHandleKind eParent, LPSTR szName, EHandleKind eChild,
                HANDLE* phChild) {
  CCall call;
  call.Start(szFunction, call.Name(hParent) + " " + Text(szName));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hParent, eParent) == nullptr) return SAR_INVALIDHANDLEERR;
  if (szName == nullptr || phChild == nullptr) return SAR_INVALIDPARAMERR;
  *phChild = call.NewHandle(eChild, 0);
  return SAR_OK;
}

ULONG Unused(const char* szFunction) {
  CCall call;
  call.Start(szFunction, "");
  return call.Scripted();
}

// A scripted SAR_BUFFER_TOO_SMALL on the size query still reports the length,
// as some vendor libraries answer that query.
ULONG ExportCertificate(CCall& call, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  const bool bSizeAnswer = pbCert == nullptr && call.Scripted() == SAR_BUFFER_TOO_SMALL;
  if (call.Scripted() != SAR_OK && !bSizeAnswer) return call.Scripted();
  if (call.Open(hContainer, EHandleKind::kContainer) == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
  const std::string& strCert = call.St().strCert[bSignFlag ? 1 : 0];
  if (strCert.empty()) return SAR_CERTNOTFOUNTERR;
  ULONG ulActual = static_cast<ULONG>(strCert.size());
  ULONG ulQuery = call.St().ulCertQueryLen == TESTSKF_CERT_LENGTH ? ulActual : call.St().ulCertQueryLen;
  ULONG ulData = call.St().ulCertDataLen == TESTSKF_CERT_LENGTH ? ulActual : call.St().ulCertDataLen;
  if (pbCert == nullptr) {
    *pulCertLen = ulQuery;
    return call.Scripted();
  }
  if (*pulCertLen < ulData) {
    *pulCertLen = ulData;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memset(pbCert, 0, ulData);
  std::memcpy(pbCert, strCert.data(), std::min(ulData, ulActual));
  *pulCertLen = ulData;
  return SAR_OK;
}

ULONG CheckPin(CState& state, const char* szPin, ULONG* pulRetryCount) {
  ULONG rv = SAR_OK;
  if (state.ulRetriesLeft == 0) {
    rv = SAR_PIN_LOCKED;
  } else if (szPin != nullptr && state.strPin == szPin) {
    state.ulRetriesLeft = state.ulMaxRetries;
  } else {
    --state.ulRetriesLeft;
    rv = state.ulRetriesLeft == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
  }
  if (pulRetryCount) *pulRetryCount = state.ulRetriesLeft;
  return rv;
}

}  // namespace
}  // namespace qal::testskf

using namespace qal::testskf;

extern "C" {

TESTSKF_EXPORT ULONG SKF_API SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  CCall call;
  call.Start("SKF_EnumDev", std::to_string(bPresent) + " " + Number(pulSize));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  return WriteList(DeviceList(call.St()), szNameList, pulSize);
}

TESTSKF_EXPORT ULONG SKF_API SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  CCall call;
  call.Start("SKF_ConnectDev", Text(szName));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (szName == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
  const auto& vecDevices = call.St().vecDevices;
  auto it = std::find_if(vecDevices.begin(), vecDevices.end(),
                         [szName](const CFakeDevice& device) { return device.strName == szName; });
  if (it == vecDevices.end()) return SAR_DEVICE_REMOVED;
  if (it->ulConnectResult != SAR_OK) return it->ulConnectResult;
  *phDev = call.NewHandle(EHandleKind::kDevice, static_cast<size_t>(it - vecDevices.begin()));
  return SAR_OK;
}

TESTSKF_EXPORT ULONG SKF_API SKF_DisConnectDev(DEVHANDLE hDev) {
  return Close("SKF_DisConnectDev", hDev, EHandleKind::kDevice);
}

TESTSKF_EXPORT ULONG SKF_API SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  CCall call;
  call.Start("SKF_GetDevInfo", call.Name(hDev));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  CHandleInfo* pInfo = call.Open(hDev, EHandleKind::kDevice);
  if (pInfo == nullptr) return SAR_INVALIDHANDLEERR;
  if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
  const CFakeDevice& device = call.St().vecDevices[pInfo->nDevice];
  if (device.ulDevInfoResult != SAR_OK) return device.ulDevInfoResult;
  *pDevInfo = device.info;
  return SAR_OK;
}

TESTSKF_EXPORT ULONG SKF_API SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return EnumChildren("SKF_EnumApplication", hDev, EHandleKind::kDevice, 1, "moranvel", szAppName, pulSize);
}

TESTSKF_EXPORT ULONG SKF_API SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return OpenChild("SKF_OpenApplication", hDev, EHandleKind::kDevice, szAppName, EHandleKind::kApplication,
                   phApplication);
}

TESTSKF_EXPORT ULONG SKF_API SKF_CloseApplication(HAPPLICATION hApplication) {
  return Close("SKF_CloseApplication", hApplication, EHandleKind::kApplication);
}

TESTSKF_EXPORT ULONG SKF_API SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                           ULONG* pulRetryCount) {
  CCall call;
  call.Start("SKF_VerifyPIN", call.Name(hApplication) + " " + std::to_string(ulPINType) + " " + Text(szPIN));
  if (call.Scripted() != SAR_OK) {
    if (pulRetryCount) *pulRetryCount = call.St().ulRetriesLeft;
    return call.Scripted();
  }
  if (call.Open(hApplication, EHandleKind::kApplication) == nullptr) return SAR_INVALIDHANDLEERR;
  if (ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
  return CheckPin(call.St(), szPIN, pulRetryCount);
}

TESTSKF_EXPORT ULONG SKF_API SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return EnumChildren("SKF_EnumContainer", hApplication, EHandleKind::kApplication, 2, "LAB_USERCERT",
                      szContainerName, pulSize);
}

TESTSKF_EXPORT ULONG SKF_API SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                               HCONTAINER* phContainer) {
  return OpenChild("SKF_OpenContainer", hApplication, EHandleKind::kApplication, szContainerName,
                   EHandleKind::kContainer, phContainer);
}

TESTSKF_EXPORT ULONG SKF_API SKF_CloseContainer(HCONTAINER hContainer) {
  return Close("SKF_CloseContainer", hContainer, EHandleKind::kContainer);
}

TESTSKF_EXPORT ULONG SKF_API SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                                   ULONG* pulCertLen) {
  CCall call;
  call.Start("SKF_ExportCertificate", call.Name(hContainer) + " " + std::to_string(bSignFlag) + " " +
                             (pbCert ? "buffer" : "null") + " " + Number(pulCertLen));
  return ExportCertificate(call, hContainer, bSignFlag, pbCert, pulCertLen);
}

TESTSKF_EXPORT ULONG SKF_API SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                                 ULONG* pulBlobLen) {
  CCall call;
  call.Start("SKF_ExportPublicKey", call.Name(hContainer) + " " + std::to_string(bSignFlag) + " " + Number(pulBlobLen));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hContainer, EHandleKind::kContainer) == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
  const ULONG ulNeeded = sizeof(ECCPUBLICKEYBLOB);
  if (pbBlob != nullptr && *pulBlobLen < ulNeeded) {
    *pulBlobLen = ulNeeded;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (pbBlob != nullptr) std::memcpy(pbBlob, &call.St().pubKey, ulNeeded);
  *pulBlobLen = ulNeeded;
  return SAR_OK;
}

TESTSKF_EXPORT ULONG SKF_API SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                            unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash) {
  CCall call;
  bool bExported = pPubKey != nullptr && std::memcmp(pPubKey, &call.St().pubKey, sizeof(*pPubKey)) == 0;
  std::string strId = pucID ? std::string(reinterpret_cast<const char*>(pucID), ulIDLen) : "null";
  call.Start("SKF_DigestInit", call.Name(hDev) + " " + std::to_string(ulAlgID) + " " +
                                   (bExported ? "exported" : "other") + " " + strId + " " + std::to_string(ulIDLen));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hDev, EHandleKind::kDevice) == nullptr) return SAR_INVALIDHANDLEERR;
  if (phHash == nullptr) return SAR_INVALIDPARAMERR;
  std::string strPrefix;
  if (call.St().nDigestMode == TESTSKF_DIGEST_WITH_Z && pPubKey != nullptr && strId != "null") {
    strPrefix = SignerValue(*pPubKey, strId);
  }
  *phHash = call.NewHandle(EHandleKind::kHash, 0);
  call.Open(*phHash, EHandleKind::kHash)->strHashPrefix = strPrefix;
  return SAR_OK;
}

TESTSKF_EXPORT ULONG SKF_API SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                        ULONG* pulHashLen) {
  CCall call;
  call.Start("SKF_Digest",
      call.Name(hHash) + " " + Hex(pbData, ulDataLen) + " " + std::to_string(ulDataLen) + " " + Number(pulHashLen));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  CHandleInfo* pHash = call.Open(hHash, EHandleKind::kHash);
  if (pHash == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulHashLen == nullptr || pbHashData == nullptr) return SAR_INVALIDPARAMERR;
  BYTE digest[32];
  if (*pulHashLen < sizeof(digest)) {
    *pulHashLen = sizeof(digest);
    return SAR_BUFFER_TOO_SMALL;
  }
  if (call.St().bScriptedDigest) {
    std::memcpy(digest, call.St().digest, sizeof(digest));
  } else {
    Sm3(pHash->strHashPrefix, pbData, ulDataLen, digest);
  }
  std::memcpy(pbHashData, digest, sizeof(digest));
  *pulHashLen = sizeof(digest);
#if defined(TESTSKF_FAULT_MODES)
  *pulHashLen = FaultDigestLength(*pulHashLen);
#endif
  return SAR_OK;
}

TESTSKF_EXPORT ULONG SKF_API SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                             ECCSIGNATUREBLOB* pSignature) {
  CCall call;
  call.Start("SKF_ECCSignData", call.Name(hContainer) + " " + Hex(pbData, ulDataLen) + " " + std::to_string(ulDataLen));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hContainer, EHandleKind::kContainer) == nullptr) return SAR_INVALIDHANDLEERR;
  if (pSignature == nullptr || pbData == nullptr) return SAR_INVALIDPARAMERR;
  if (call.St().bScriptedSignature) {
    *pSignature = call.St().signature;
    return SAR_OK;
  }
  std::string strDigest(reinterpret_cast<const char*>(pbData), ulDataLen);
  if (call.St().ulWrongSignatures != 0 && !strDigest.empty()) {
    // A well-formed signature of another digest.
    if (call.St().ulWrongSignatures != TESTSKF_ALWAYS) --call.St().ulWrongSignatures;
    strDigest.back() = static_cast<char>(strDigest.back() ^ 1);
  }
  return SignDigest(reinterpret_cast<const BYTE*>(strDigest.data()), ulDataLen, *pSignature) ? SAR_OK : SAR_FAIL;
}

#if !defined(TESTSKF_REQUIRED_ONLY)
TESTSKF_EXPORT ULONG SKF_API SKF_CloseHandle(HANDLE hHandle) {
  return Close("SKF_CloseHandle", hHandle, EHandleKind::kHash);
}

TESTSKF_EXPORT ULONG SKF_API SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  CCall call;
  call.Start("SKF_GetPINInfo", call.Name(hApplication) + " " + std::to_string(ulPINType));
  if (call.Scripted() != SAR_OK) return call.Scripted();
  if (call.Open(hApplication, EHandleKind::kApplication) == nullptr) return SAR_INVALIDHANDLEERR;
  if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  *pulMaxRetryCount = call.St().ulMaxRetries;
  *pulRemainRetryCount = call.St().ulRetriesLeft;
  *pbDefaultPin = FALSE;
  return SAR_OK;
}
#endif

TESTSKF_EXPORT ULONG SKF_API SKF_ECCVerify(DEVHANDLE, ECCPUBLICKEYBLOB*, BYTE*, ULONG, ECCSIGNATUREBLOB*) {
  return Unused("SKF_ECCVerify");
}

TESTSKF_EXPORT ULONG SKF_API SKF_ExtECCEncrypt(DEVHANDLE, ECCPUBLICKEYBLOB*, BYTE*, ULONG, ECCCIPHERBLOB*) {
  return Unused("SKF_ExtECCEncrypt");
}

TESTSKF_EXPORT ULONG SKF_API SKF_SetSymmKey(DEVHANDLE, BYTE*, ULONG, HANDLE*) { return Unused("SKF_SetSymmKey"); }

TESTSKF_EXPORT ULONG SKF_API SKF_EncryptInit(HANDLE, BLOCKCIPHERPARAM) { return Unused("SKF_EncryptInit"); }

TESTSKF_EXPORT ULONG SKF_API SKF_Encrypt(HANDLE, BYTE*, ULONG, BYTE*, ULONG*) { return Unused("SKF_Encrypt"); }

#if !defined(TESTSKF_WITHOUT_GENECCKEYPAIR)
TESTSKF_EXPORT ULONG SKF_API SKF_GenECCKeyPair(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*) {
  return Unused("SKF_GenECCKeyPair");
}
#endif

#if !defined(TESTSKF_WITHOUT_PRVKEYDECRYPT) && !defined(TESTSKF_REQUIRED_ONLY)
TESTSKF_EXPORT ULONG SKF_API SKF_PrvKeyDecrypt(HCONTAINER, ECCCIPHERBLOB*, BYTE*, ULONG*) {
  return Unused("SKF_PrvKeyDecrypt");
}
#endif

}  // extern "C"

// Each export has exactly the signature that the device layer calls it with:
// every function of the list is declared here as the device layer sees it, so
// a definition above that differs does not compile. (The files built without
// some functions declare them and never use them.)
extern "C" {
#define QAL_SKF_DECLARE(returns, name, params, args) TESTSKF_EXPORT returns SKF_API name params;
QAL_SKF_FUNCTIONS(QAL_SKF_DECLARE)
#undef QAL_SKF_DECLARE
}
