// The C boundary of libqalsofttoken.so: each exported SKF function forwards to
// the process-wide CSoftToken and catches everything, so no exception crosses
// into the caller. The instance is made at the first call, with the store
// folder chosen by StoreDirFor (QAL_SOFTTOKEN_DIR, or beside this file).
#include <cstdlib>
#include <new>
#include <type_traits>

#include "device/SkfApi.h"
#include "platform/ModulePath.h"
#include "softtoken/CSoftToken.h"
#include "softtoken/StoreLocation.h"

#define SKF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

qal::CSoftToken& Token();

template <class F>
ULONG Guard(F&& fn) noexcept {
  try {
    return fn(Token());
  } catch (const std::bad_alloc&) {
    return SAR_MEMORYERR;
  } catch (...) {
    return SAR_UNKNOWNERR;
  }
}

}  // namespace

SKF_EXPORT ULONG SKF_API SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return Guard([&](qal::CSoftToken& t) { return t.EnumDev(bPresent, szNameList, pulSize); });
}
SKF_EXPORT ULONG SKF_API SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return Guard([&](qal::CSoftToken& t) { return t.ConnectDev(szName, phDev); });
}
SKF_EXPORT ULONG SKF_API SKF_DisConnectDev(DEVHANDLE hDev) {
  return Guard([&](qal::CSoftToken& t) { return t.DisConnectDev(hDev); });
}
SKF_EXPORT ULONG SKF_API SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return Guard([&](qal::CSoftToken& t) { return t.GetDevInfo(hDev, pDevInfo); });
}
SKF_EXPORT ULONG SKF_API SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return Guard([&](qal::CSoftToken& t) { return t.EnumApplication(hDev, szAppName, pulSize); });
}
SKF_EXPORT ULONG SKF_API SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return Guard([&](qal::CSoftToken& t) { return t.OpenApplication(hDev, szAppName, phApplication); });
}
SKF_EXPORT ULONG SKF_API SKF_CloseApplication(HAPPLICATION hApplication) {
  return Guard([&](qal::CSoftToken& t) { return t.CloseApplication(hApplication); });
}
SKF_EXPORT ULONG SKF_API SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                       ULONG* pulRetryCount) {
  return Guard([&](qal::CSoftToken& t) { return t.VerifyPIN(hApplication, ulPINType, szPIN, pulRetryCount); });
}
SKF_EXPORT ULONG SKF_API SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                        ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return Guard([&](qal::CSoftToken& t) {
    return t.GetPINInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
  });
}
SKF_EXPORT ULONG SKF_API SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return Guard([&](qal::CSoftToken& t) { return t.EnumContainer(hApplication, szContainerName, pulSize); });
}
SKF_EXPORT ULONG SKF_API SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                           HCONTAINER* phContainer) {
  return Guard([&](qal::CSoftToken& t) { return t.OpenContainer(hApplication, szContainerName, phContainer); });
}
SKF_EXPORT ULONG SKF_API SKF_CloseContainer(HCONTAINER hContainer) {
  return Guard([&](qal::CSoftToken& t) { return t.CloseContainer(hContainer); });
}
SKF_EXPORT ULONG SKF_API SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                               ULONG* pulCertLen) {
  return Guard([&](qal::CSoftToken& t) { return t.ExportCertificate(hContainer, bSignFlag, pbCert, pulCertLen); });
}
SKF_EXPORT ULONG SKF_API SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                             ULONG* pulBlobLen) {
  return Guard([&](qal::CSoftToken& t) { return t.ExportPublicKey(hContainer, bSignFlag, pbBlob, pulBlobLen); });
}
SKF_EXPORT ULONG SKF_API SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                         ECCSIGNATUREBLOB* pSignature) {
  return Guard([&](qal::CSoftToken& t) { return t.ECCSignData(hContainer, pbData, ulDataLen, pSignature); });
}
SKF_EXPORT ULONG SKF_API SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                       ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  return Guard([&](qal::CSoftToken& t) { return t.ECCVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}
SKF_EXPORT ULONG SKF_API SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                        unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash) {
  return Guard([&](qal::CSoftToken& t) { return t.DigestInit(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash); });
}
SKF_EXPORT ULONG SKF_API SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                    ULONG* pulHashLen) {
  return Guard([&](qal::CSoftToken& t) { return t.Digest(hHash, pbData, ulDataLen, pbHashData, pulHashLen); });
}
SKF_EXPORT ULONG SKF_API SKF_CloseHandle(HANDLE hHandle) {
  return Guard([&](qal::CSoftToken& t) { return t.CloseHandle(hHandle); });
}

// Symmetric ciphers, encryption and key generation are not offered.
SKF_EXPORT ULONG SKF_API SKF_SetSymmKey(DEVHANDLE, BYTE*, ULONG, HANDLE*) { return SAR_NOTSUPPORTYETERR; }
SKF_EXPORT ULONG SKF_API SKF_EncryptInit(HANDLE, BLOCKCIPHERPARAM) { return SAR_NOTSUPPORTYETERR; }
SKF_EXPORT ULONG SKF_API SKF_Encrypt(HANDLE, BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
SKF_EXPORT ULONG SKF_API SKF_ExtECCEncrypt(DEVHANDLE, ECCPUBLICKEYBLOB*, BYTE*, ULONG, ECCCIPHERBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
SKF_EXPORT ULONG SKF_API SKF_GenECCKeyPair(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
SKF_EXPORT ULONG SKF_API SKF_PrvKeyDecrypt(HCONTAINER, ECCCIPHERBLOB*, BYTE*, ULONG*) {
  return SAR_NOTSUPPORTYETERR;
}

// Every function of the list is exported, with exactly the signature that
// the device layer resolves.
#define QAL_SAME_TYPE(returns, name, params, args) static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name);
QAL_SKF_FUNCTIONS(QAL_SAME_TYPE)
#undef QAL_SAME_TYPE

namespace {

qal::CSoftToken& Token() {
  static qal::CSoftToken s_token(qal::CTokenStore(
      qal::StoreDirFor(qal::GetModulePathOf(reinterpret_cast<const void*>(&SKF_EnumDev)),
                       std::getenv("QAL_SOFTTOKEN_DIR"))));
  return s_token;
}

}  // namespace
