// The addresses of the vendor library functions that a device object calls,
// one entry per function, each null until it is bound.
#pragma once

#include "device/SkfApi.h"

namespace qal {

// The names a device object binds, in binding order: every one of the
// required ones must be there; the optional ones are taken when they are.
inline constexpr const char* kRequiredSkfFunctions[] = {
    "SKF_EnumDev",         "SKF_DigestInit",       "SKF_Digest",          "SKF_ConnectDev",
    "SKF_VerifyPIN",       "SKF_GetDevInfo",       "SKF_DisConnectDev",   "SKF_EnumApplication",
    "SKF_OpenApplication", "SKF_CloseApplication", "SKF_EnumContainer",   "SKF_OpenContainer",
    "SKF_CloseContainer",  "SKF_ExportCertificate", "SKF_ECCVerify",      "SKF_ECCSignData",
    "SKF_ExportPublicKey", "SKF_SetSymmKey",       "SKF_EncryptInit",     "SKF_Encrypt",
    "SKF_ExtECCEncrypt",   "SKF_GenECCKeyPair"};
inline constexpr const char* kOptionalSkfFunctions[] = {"SKF_PrvKeyDecrypt", "SKF_CloseHandle", "SKF_GetPINInfo"};

struct CSkfFunctionTable {
  PFN_SKF_EnumDev SKF_EnumDev = nullptr;
  PFN_SKF_ConnectDev SKF_ConnectDev = nullptr;
  PFN_SKF_EnumApplication SKF_EnumApplication = nullptr;
  PFN_SKF_EnumContainer SKF_EnumContainer = nullptr;
  PFN_SKF_OpenApplication SKF_OpenApplication = nullptr;
  PFN_SKF_OpenContainer SKF_OpenContainer = nullptr;
  PFN_SKF_CloseApplication SKF_CloseApplication = nullptr;
  PFN_SKF_CloseContainer SKF_CloseContainer = nullptr;
  PFN_SKF_DisConnectDev SKF_DisConnectDev = nullptr;
  PFN_SKF_ExportCertificate SKF_ExportCertificate = nullptr;
  PFN_SKF_GetDevInfo SKF_GetDevInfo = nullptr;
  PFN_SKF_VerifyPIN SKF_VerifyPIN = nullptr;
  PFN_SKF_ECCVerify SKF_ECCVerify = nullptr;
  PFN_SKF_ECCSignData SKF_ECCSignData = nullptr;
  PFN_SKF_ExportPublicKey SKF_ExportPublicKey = nullptr;
  PFN_SKF_DigestInit SKF_DigestInit = nullptr;
  PFN_SKF_Digest SKF_Digest = nullptr;
  PFN_SKF_SetSymmKey SKF_SetSymmKey = nullptr;
  PFN_SKF_EncryptInit SKF_EncryptInit = nullptr;
  PFN_SKF_Encrypt SKF_Encrypt = nullptr;
  PFN_SKF_ExtECCEncrypt SKF_ExtECCEncrypt = nullptr;
  PFN_SKF_GenECCKeyPair SKF_GenECCKeyPair = nullptr;
  // Optional: each may stay null after binding.
  PFN_SKF_PrvKeyDecrypt SKF_PrvKeyDecrypt = nullptr;
  PFN_SKF_CloseHandle SKF_CloseHandle = nullptr;  // closes hash handles
  PFN_SKF_GetPINInfo SKF_GetPINInfo = nullptr;    // PIN retries without a PIN attempt
};

}  // namespace qal
