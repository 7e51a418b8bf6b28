// Construction, library binding, the three device levels and the PIN.
#include "device/CGmDevice.h"

#include "platform/WipeMemory.h"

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
  CloseLevel(ELevel::kContainer);
  CloseLevel(ELevel::kApplication);
  CloseLevel(ELevel::kDevice);
  WipeMemory(m_szPin, sizeof(m_szPin));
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
  // The required ones in the list's order, each entry stored at once; the
  // first missing one ends the binding. The optional ones are stored as found.
#define QAL_SKF_BIND_REQUIRED(returns, name, params, args) \
  if (!Resolve(hLibrary, #name, m_fn.name)) return false;
  QAL_SKF_REQUIRED_FUNCTIONS(QAL_SKF_BIND_REQUIRED)
#undef QAL_SKF_BIND_REQUIRED
#define QAL_SKF_BIND_OPTIONAL(returns, name, params, args) \
  m_fn.name = reinterpret_cast<PFN_##name>(m_pEnv->Loader().FindFunction(hLibrary, #name));
  QAL_SKF_OPTIONAL_FUNCTIONS(QAL_SKF_BIND_OPTIONAL)
#undef QAL_SKF_BIND_OPTIONAL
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

ULONG CGmDevice::OpenLevel(ELevel eLevel, std::string strName) {
  switch (eLevel) {
    case ELevel::kDevice:
      CloseLevel(ELevel::kDevice);
      return m_fn.SKF_ConnectDev(strName.data(), &m_hDev);
    case ELevel::kApplication:
      CloseLevel(ELevel::kApplication);
      return m_fn.SKF_OpenApplication(m_hDev, strName.data(), &m_hApp);
    case ELevel::kContainer:
      CloseLevel(ELevel::kContainer);
      return m_fn.SKF_OpenContainer(m_hApp, strName.data(), &m_hCon);
    default:
      return SAR_FAIL;
  }
}

ULONG CGmDevice::CloseLevel(ELevel eLevel) {
  // The field is cleared before the call, so a handle is never closed twice.
  if (eLevel == ELevel::kDevice && m_hDev != nullptr) {
    (void)m_fn.SKF_DisConnectDev(std::exchange(m_hDev, nullptr));
  } else if (eLevel == ELevel::kApplication && m_hApp != nullptr) {
    (void)m_fn.SKF_CloseApplication(std::exchange(m_hApp, nullptr));
  } else if (eLevel == ELevel::kContainer && m_hCon != nullptr) {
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
