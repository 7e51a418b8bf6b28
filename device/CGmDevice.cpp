// Construction, library binding, the three device levels and the PIN.
#include "device/CGmDevice.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "device/CDeviceEnv.h"
#include "device/LibraryChoice.h"
#include "platform/ILibraryLoader.h"

namespace qal {
namespace {

// The GM/T 0009 default signer ID for SM2 signatures.
constexpr const char* kDefaultUserId = "1234567812345678";

// Copies at most size - 1 bytes of strText and ends them with a NUL.
void CopyCut(char* szBuffer, size_t size, const std::string& strText) {
  size_t nLen = std::min(strText.size(), size - 1);
  std::memset(szBuffer, 0, size);
  std::memcpy(szBuffer, strText.data(), nLen);
}

}  // namespace

CGmDevice::CGmDevice(const std::string& strManufac, CDeviceEnv& env)
    : CGmDevice(LibraryFor(strManufac, env.Config()), env) {}

CGmDevice::CGmDevice(const CLibrarySlot& library, CDeviceEnv& env) : m_pEnv(&env), m_strLibFile(library.strFile) {
  SetPin(env.Config().strDefaultPin);
  SetUserId(kDefaultUserId);
}

CGmDevice::~CGmDevice() {
  CloseLevel(2);
  CloseLevel(1);
  CloseLevel(0);
}

std::string CGmDevice::LibraryPath() const { return m_pEnv->LibraryPath(m_strLibFile); }

template <typename Pfn>
bool CGmDevice::Resolve(void* hLibrary, const char* szName, Pfn& pfnEntry) {
  pfnEntry = reinterpret_cast<Pfn>(m_pEnv->Loader().FindFunction(hLibrary, szName));
  if (pfnEntry == nullptr) m_strBindError = LibraryPath() + " lacks " + szName;
  return pfnEntry != nullptr;
}

bool CGmDevice::BindLibrary() {
  m_strBindError.clear();
  const std::string strPath = LibraryPath();
  if (m_pEnv->FindBinding(strPath, m_fn)) return true;
  if (!ResolveAll(strPath)) return false;
  m_pEnv->StoreBinding(strPath, m_fn);
  return true;
}

bool CGmDevice::ResolveAll(const std::string& strPath) {
  LibraryHandle hLibrary = m_pEnv->Loader().Load(strPath, &m_strBindError);
  if (hLibrary == nullptr) {
    if (m_strBindError.empty()) m_strBindError = "cannot load " + strPath;
    return false;
  }
  // Resolved in this order, each entry stored at once; the first missing one
  // ends the binding.
  bool bBound = Resolve(hLibrary, "SKF_EnumDev", m_fn.SKF_EnumDev) &&
                Resolve(hLibrary, "SKF_DigestInit", m_fn.SKF_DigestInit) &&
                Resolve(hLibrary, "SKF_Digest", m_fn.SKF_Digest) &&
                Resolve(hLibrary, "SKF_ConnectDev", m_fn.SKF_ConnectDev) &&
                Resolve(hLibrary, "SKF_VerifyPIN", m_fn.SKF_VerifyPIN) &&
                Resolve(hLibrary, "SKF_GetDevInfo", m_fn.SKF_GetDevInfo) &&
                Resolve(hLibrary, "SKF_DisConnectDev", m_fn.SKF_DisConnectDev) &&
                Resolve(hLibrary, "SKF_EnumApplication", m_fn.SKF_EnumApplication) &&
                Resolve(hLibrary, "SKF_OpenApplication", m_fn.SKF_OpenApplication) &&
                Resolve(hLibrary, "SKF_CloseApplication", m_fn.SKF_CloseApplication) &&
                Resolve(hLibrary, "SKF_EnumContainer", m_fn.SKF_EnumContainer) &&
                Resolve(hLibrary, "SKF_OpenContainer", m_fn.SKF_OpenContainer) &&
                Resolve(hLibrary, "SKF_CloseContainer", m_fn.SKF_CloseContainer) &&
                Resolve(hLibrary, "SKF_ExportCertificate", m_fn.SKF_ExportCertificate) &&
                Resolve(hLibrary, "SKF_ECCVerify", m_fn.SKF_ECCVerify) &&
                Resolve(hLibrary, "SKF_ECCSignData", m_fn.SKF_ECCSignData) &&
                Resolve(hLibrary, "SKF_ExportPublicKey", m_fn.SKF_ExportPublicKey) &&
                Resolve(hLibrary, "SKF_SetSymmKey", m_fn.SKF_SetSymmKey) &&
                Resolve(hLibrary, "SKF_EncryptInit", m_fn.SKF_EncryptInit) &&
                Resolve(hLibrary, "SKF_Encrypt", m_fn.SKF_Encrypt) &&
                Resolve(hLibrary, "SKF_ExtECCEncrypt", m_fn.SKF_ExtECCEncrypt) &&
                Resolve(hLibrary, "SKF_GenECCKeyPair", m_fn.SKF_GenECCKeyPair);
  if (!bBound) return false;
  // Optional: stored as found.
  m_fn.SKF_PrvKeyDecrypt =
      reinterpret_cast<PFN_SKF_PrvKeyDecrypt>(m_pEnv->Loader().FindFunction(hLibrary, "SKF_PrvKeyDecrypt"));
  m_fn.SKF_CloseHandle = reinterpret_cast<PFN_SKF_CloseHandle>(m_pEnv->Loader().FindFunction(hLibrary, "SKF_CloseHandle"));
  m_fn.SKF_GetPINInfo = reinterpret_cast<PFN_SKF_GetPINInfo>(m_pEnv->Loader().FindFunction(hLibrary, "SKF_GetPINInfo"));
  return true;
}

bool CGmDevice::FindMissingFunctions(std::vector<std::string>& vecRequired, std::vector<std::string>& vecOptional) {
  m_strBindError.clear();
  LibraryHandle hLibrary = m_pEnv->Loader().Load(LibraryPath(), &m_strBindError);
  if (hLibrary == nullptr) {
    if (m_strBindError.empty()) m_strBindError = "cannot load " + LibraryPath();
    return false;
  }
  for (const char* szName : kRequiredSkfFunctions) {
    if (m_pEnv->Loader().FindFunction(hLibrary, szName) == nullptr) vecRequired.push_back(szName);
  }
  for (const char* szName : kOptionalSkfFunctions) {
    if (m_pEnv->Loader().FindFunction(hLibrary, szName) == nullptr) vecOptional.push_back(szName);
  }
  return true;
}

ULONG CGmDevice::OpenLevel(int nLevel, std::string strName) {
  switch (nLevel) {
    case 0:
      CloseLevel(0);
      return m_fn.SKF_ConnectDev(strName.data(), &m_hDev);
    case 1:
      CloseLevel(1);
      return m_fn.SKF_OpenApplication(m_hDev, strName.data(), &m_hApp);
    case 2:
      CloseLevel(2);
      return m_fn.SKF_OpenContainer(m_hApp, strName.data(), &m_hCon);
    default:
      return SAR_FAIL;
  }
}

ULONG CGmDevice::CloseLevel(int nLevel) {
  // The field is cleared before the call, so a handle is never closed twice.
  if (nLevel == 0 && m_hDev != nullptr) {
    (void)m_fn.SKF_DisConnectDev(std::exchange(m_hDev, nullptr));
  } else if (nLevel == 1 && m_hApp != nullptr) {
    (void)m_fn.SKF_CloseApplication(std::exchange(m_hApp, nullptr));
  } else if (nLevel == 2 && m_hCon != nullptr) {
    (void)m_fn.SKF_CloseContainer(std::exchange(m_hCon, nullptr));
  }
  return SAR_OK;
}

void CGmDevice::SetPin(const std::string& strPin) { CopyCut(m_szPin, sizeof(m_szPin), strPin); }

void CGmDevice::SetUserId(const std::string& strUserId) {
  CopyCut(m_szUserId, sizeof(m_szUserId), strUserId);
}

ULONG CGmDevice::VerifyPin(ULONG& ulRetryCount) {
  return m_fn.SKF_VerifyPIN(m_hApp, USER_TYPE, m_szPin, &ulRetryCount);
}

ULONG CGmDevice::GetPinRetries(ULONG& ulMaxRetries, ULONG& ulRetriesLeft) {
  if (m_fn.SKF_GetPINInfo == nullptr) return SAR_NOTSUPPORTYETERR;
  // The BOOL is 4 bytes by the standard, but some libraries are built with a
  // long one: an 8-byte zeroed slot takes either without harm.
  alignas(8) unsigned char bDefaultPin[8] = {};
  return m_fn.SKF_GetPINInfo(m_hApp, USER_TYPE, &ulMaxRetries, &ulRetriesLeft, reinterpret_cast<BOOL*>(bDefaultPin));
}

}  // namespace qal
