#include "worker/SkfCallHooks.h"

#include <algorithm>
#include <cstddef>

namespace qal {
namespace {

// A C function pointer carries no state: the real entries and the notice
// live here, one set for the process.
struct SHookState {
  CSkfFunctionTable real;
  SkfCallNotice fnNotice;
};
SHookState g_state;

template <size_t N>
struct CName {
  char sz[N];
  constexpr CName(const char (&szName)[N]) { std::copy_n(szName, N, sz); }
};

template <typename Pfn>
struct CHook;

template <typename R, typename... A>
struct CHook<R(SKF_API*)(A...)> {
  template <auto Member, CName Name>
  static R SKF_API Call(A... args) {
    if (g_state.fnNotice) g_state.fnNotice(Name.sz);
    return (g_state.real.*Member)(args...);
  }
};

// Hooks one entry; a null entry (an optional function the library lacks) stays null.
#define QAL_HOOK(fn) \
  if (hooked.fn != nullptr) hooked.fn = &CHook<PFN_##fn>::Call<&CSkfFunctionTable::fn, CName(#fn)>

}  // namespace

CSkfFunctionTable HookSkfCalls(const CSkfFunctionTable& table, SkfCallNotice fnNotice) {
  g_state.real = table;
  g_state.fnNotice = std::move(fnNotice);
  CSkfFunctionTable hooked = table;
  QAL_HOOK(SKF_EnumDev);
  QAL_HOOK(SKF_ConnectDev);
  QAL_HOOK(SKF_EnumApplication);
  QAL_HOOK(SKF_EnumContainer);
  QAL_HOOK(SKF_OpenApplication);
  QAL_HOOK(SKF_OpenContainer);
  QAL_HOOK(SKF_CloseApplication);
  QAL_HOOK(SKF_CloseContainer);
  QAL_HOOK(SKF_DisConnectDev);
  QAL_HOOK(SKF_ExportCertificate);
  QAL_HOOK(SKF_GetDevInfo);
  QAL_HOOK(SKF_VerifyPIN);
  QAL_HOOK(SKF_ECCVerify);
  QAL_HOOK(SKF_ECCSignData);
  QAL_HOOK(SKF_ExportPublicKey);
  QAL_HOOK(SKF_DigestInit);
  QAL_HOOK(SKF_Digest);
  QAL_HOOK(SKF_SetSymmKey);
  QAL_HOOK(SKF_EncryptInit);
  QAL_HOOK(SKF_Encrypt);
  QAL_HOOK(SKF_ExtECCEncrypt);
  QAL_HOOK(SKF_GenECCKeyPair);
  QAL_HOOK(SKF_PrvKeyDecrypt);
  QAL_HOOK(SKF_CloseHandle);
  QAL_HOOK(SKF_GetPINInfo);
  return hooked;
}

#undef QAL_HOOK

}  // namespace qal
