// Test helpers: a scratch folder, the real qal-softtoken command, and the real
// software token library loaded by file name from a private copy (each copy is a
// fresh instance of the library, as a new process would get).
#pragma once

#include <string>
#include <vector>

#include "device/SkfApi.h"
#include "tests/fakes/TestProcess.h"

namespace qal::test {

// A fresh folder in the system's temporary folder, removed with everything in it at destruction.
class CScratchDir {
 public:
  CScratchDir();
  ~CScratchDir();
  const std::string& Path() const { return m_strPath; }
  std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

 private:
  std::string m_strPath;
};

// Runs the build's qal-softtoken with these arguments (no shell).
CCommandResult RunSoftTokenCommand(const std::vector<std::string>& args);

// Creates a token with the command; fails the test when it does not succeed.
void InitToken(const std::string& store, const std::string& serial, const std::vector<std::string>& extra = {});

// The 23 functions of the device layer, plus SKF_CloseHandle and SKF_GetPINInfo, resolved from a copy of the library. The library stays loaded (as vendor
// libraries do in the service).
struct CSkfLibrary {
  // Copies the software token library to strCopyPath and loads it; empty strError on success.
  explicit CSkfLibrary(const std::string& strCopyPath);

  std::string m_strError;
  void* m_pModule = nullptr;
  PFN_SKF_EnumDev EnumDev = nullptr;
  PFN_SKF_ConnectDev ConnectDev = nullptr;
  PFN_SKF_DisConnectDev DisConnectDev = nullptr;
  PFN_SKF_GetDevInfo GetDevInfo = nullptr;
  PFN_SKF_EnumApplication EnumApplication = nullptr;
  PFN_SKF_OpenApplication OpenApplication = nullptr;
  PFN_SKF_CloseApplication CloseApplication = nullptr;
  PFN_SKF_VerifyPIN VerifyPIN = nullptr;
  PFN_SKF_EnumContainer EnumContainer = nullptr;
  PFN_SKF_OpenContainer OpenContainer = nullptr;
  PFN_SKF_CloseContainer CloseContainer = nullptr;
  PFN_SKF_ExportCertificate ExportCertificate = nullptr;
  PFN_SKF_ExportPublicKey ExportPublicKey = nullptr;
  PFN_SKF_ECCSignData ECCSignData = nullptr;
  PFN_SKF_ECCVerify ECCVerify = nullptr;
  PFN_SKF_ExtECCEncrypt ExtECCEncrypt = nullptr;
  PFN_SKF_GenECCKeyPair GenECCKeyPair = nullptr;
  PFN_SKF_PrvKeyDecrypt PrvKeyDecrypt = nullptr;
  PFN_SKF_DigestInit DigestInit = nullptr;
  PFN_SKF_Digest Digest = nullptr;
  PFN_SKF_SetSymmKey SetSymmKey = nullptr;
  PFN_SKF_EncryptInit EncryptInit = nullptr;
  PFN_SKF_Encrypt Encrypt = nullptr;
  ULONG(SKF_API* CloseHandle)(HANDLE) = nullptr;
  PFN_SKF_GetPINInfo GetPINInfo = nullptr;
};

// Splits a NUL-separated name list of the given size.
std::vector<std::string> SplitNames(const char* buf, size_t size);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace qal::test
