// The one list of the SKF functions that the device layer calls in a vendor
// library. Everything that names them is made from it: the function-pointer
// types (SkfApi.h), the function table and the required and optional name
// sets (SkfFunctionTable.h), the binding loop (CGmDevice.cpp), the export
// checks of the software token and the test library, and the software
// token's export files (the Windows module-definition file and the ELF
// version script, made by softtoken/CMakeLists.txt).
//
// Each entry is X(returns, name, (parameters), (arguments)): the return
// type, the exported name, the parameter list with types and names, and the
// same names as an argument list, so that a caller can forward a call
// unchanged. The required ones come in binding order: a library that lacks
// one is refused, and the first one missing is the one reported. The
// optional ones are taken when the library has them.
//
// This file holds macros only and includes nothing, so that the build can run
// it through the preprocessor on its own.
#pragma once

#define QAL_SKF_REQUIRED_FUNCTIONS(X)                                                                   \
  X(ULONG, SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG* pulSize), (bPresent, szNameList, pulSize)) \
  X(ULONG, SKF_DigestInit,                                                                                \
    (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen,       \
     HANDLE* phHash),                                                                                     \
    (hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash))                                                     \
  X(ULONG, SKF_Digest, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen),  \
    (hHash, pbData, ulDataLen, pbHashData, pulHashLen))                                                   \
  X(ULONG, SKF_ConnectDev, (LPSTR szName, DEVHANDLE* phDev), (szName, phDev))                             \
  X(ULONG, SKF_VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount), \
    (hApplication, ulPINType, szPIN, pulRetryCount))                                                      \
  X(ULONG, SKF_GetDevInfo, (DEVHANDLE hDev, DEVINFO* pDevInfo), (hDev, pDevInfo))                         \
  X(ULONG, SKF_DisConnectDev, (DEVHANDLE hDev), (hDev))                                                   \
  X(ULONG, SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize), (hDev, szAppName, pulSize)) \
  X(ULONG, SKF_OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication),           \
    (hDev, szAppName, phApplication))                                                                     \
  X(ULONG, SKF_CloseApplication, (HAPPLICATION hApplication), (hApplication))                             \
  X(ULONG, SKF_EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize),         \
    (hApplication, szContainerName, pulSize))                                                             \
  X(ULONG, SKF_OpenContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer), \
    (hApplication, szContainerName, phContainer))                                                         \
  X(ULONG, SKF_CloseContainer, (HCONTAINER hContainer), (hContainer))                                     \
  X(ULONG, SKF_ExportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen), \
    (hContainer, bSignFlag, pbCert, pulCertLen))                                                          \
  X(ULONG, SKF_ECCVerify,                                                                                 \
    (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,                     \
     ECCSIGNATUREBLOB* pSignature),                                                                       \
    (hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature))                                                \
  X(ULONG, SKF_ECCSignData, (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature), \
    (hContainer, pbData, ulDataLen, pSignature))                                                          \
  X(ULONG, SKF_ExportPublicKey, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen),  \
    (hContainer, bSignFlag, pbBlob, pulBlobLen))                                                          \
  X(ULONG, SKF_SetSymmKey, (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey),                   \
    (hDev, pbKey, ulAlgID, phKey))                                                                        \
  X(ULONG, SKF_EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam), (hKey, EncryptParam))           \
  X(ULONG, SKF_Encrypt, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen), \
    (hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen))                                          \
  X(ULONG, SKF_ExtECCEncrypt,                                                                             \
    (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen,           \
     ECCCIPHERBLOB* pCipherText),                                                                         \
    (hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText))                                     \
  X(ULONG, SKF_GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob),            \
    (hContainer, ulAlgId, pBlob))

// SKF_CloseHandle closes hash handles; SKF_GetPINInfo reads the PIN's retry
// counts without a PIN attempt.
#define QAL_SKF_OPTIONAL_FUNCTIONS(X)                                                                   \
  X(ULONG, SKF_PrvKeyDecrypt, (HCONTAINER hContainer, ECCCIPHERBLOB* pCipherText, BYTE* pbData, ULONG* pulDataLen), \
    (hContainer, pCipherText, pbData, pulDataLen))                                                        \
  X(ULONG, SKF_CloseHandle, (HANDLE hHandle), (hHandle))                                                  \
  X(ULONG, SKF_GetPINInfo,                                                                                \
    (HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,     \
     BOOL* pbDefaultPin),                                                                                 \
    (hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin))

// Every function, the required ones first.
#define QAL_SKF_FUNCTIONS(X) QAL_SKF_REQUIRED_FUNCTIONS(X) QAL_SKF_OPTIONAL_FUNCTIONS(X)
