// The SKF functions of the software token, as C++ over a token store.
//
// Each call looks at the token's file on disk (the store reuses what it
// decoded only while the file and the folder are unchanged), so changes
// made by the command or by another process are seen at once; a PIN attempt
// is a read-modify-write under the token's lock (CTokenStore). Handles come from a CHandleManager:
// closing a device ends its applications, containers and hashes, and a stale
// or forged handle gives SAR_INVALIDHANDLEERR.
//
// Codes are those of GM/T 0016. Choices where it leaves room:
// - a device name that is not in the store, or a token that is unplugged:
//   SAR_DEVICE_REMOVED (also for calls on handles of a token unplugged since);
// - a token file that cannot be read or parsed: SAR_READFILEERR;
// - a container that does not exist: SAR_FILE_NOT_EXIST;
// - no encryption certificate or key: SAR_CERTNOTFOUNTERR, SAR_KEYNOTFOUNTERR;
// - a signature that does not verify: SAR_FAIL.
//
// Thread-safe: any number of threads may call any function on any handles.
// Never throws except std::bad_alloc.
#pragma once

#include "device/SkfApi.h"
#include "softtoken/CHandleManager.h"
#include "softtoken/CTokenStore.h"

namespace qal {

class CSoftToken {
 public:
  explicit CSoftToken(CTokenStore store);

  const CTokenStore& Store() const { return m_store; }

  ULONG EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
  ULONG ConnectDev(LPSTR szName, DEVHANDLE* phDev);
  ULONG DisConnectDev(DEVHANDLE hDev);
  ULONG GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
  ULONG EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
  ULONG OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
  ULONG CloseApplication(HAPPLICATION hApplication);
  ULONG VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
  // The user PIN's retry counts as the token file holds them now, without an
  // attempt; the SO PIN has no counter (SAR_NOTSUPPORTYETERR). No PIN is the
  // default one: *pbDefaultPin is always FALSE.
  ULONG GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                   BOOL* pbDefaultPin);
  ULONG EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
  ULONG OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
  ULONG CloseContainer(HCONTAINER hContainer);
  ULONG ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);
  ULONG ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
  // Signs a 32-byte digest as it is; needs a verified user PIN on the
  // container's application handle.
  ULONG ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature);
  ULONG ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                  ECCSIGNATUREBLOB* pSignature);
  // SM3; with a public key the signer value Z of that key and ID is hashed first.
  ULONG DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen,
                   HANDLE* phHash);
  ULONG Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen);
  ULONG CloseHandle(HANDLE hHandle);

 private:
  struct CDeviceSession;
  struct CAppSession;
  struct CContainerSession;
  struct CHashSession;

  ULONG LoadToken(const std::string& strSerial, CTokenRecord& token) const;
  // LoadToken without a copy, for calls that only read the token.
  ULONG LoadSharedToken(const std::string& strSerial, std::shared_ptr<const CTokenRecord>& pToken) const;
  ULONG LoadApplication(const CAppSession& app, CTokenRecord& token, const CApplicationRecord*& pApp) const;
  ULONG LoadContainer(const CContainerSession& cont, CTokenRecord& token, const CContainerRecord*& pCont) const;

  CTokenStore m_store;
  CHandleManager m_handles;
};

}  // namespace qal
