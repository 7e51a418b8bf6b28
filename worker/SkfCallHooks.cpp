#include "worker/SkfCallHooks.h"

#include "device/SkfFunctionList.h"

namespace qal {
namespace {

// A C function pointer carries no state: the real entries and the notice
// live here, one set for the process.
struct SHookState {
  CSkfFunctionTable real;
  SkfCallNotice fnNotice;
};
SHookState g_state;

// One entry per SKF function: names the call, then forwards it unchanged.
#define QAL_SKF_HOOK(returns, name, params, args)      \
  returns SKF_API Hook_##name params {                 \
    if (g_state.fnNotice) g_state.fnNotice(#name);     \
    return g_state.real.name args;                     \
  }
QAL_SKF_FUNCTIONS(QAL_SKF_HOOK)
#undef QAL_SKF_HOOK

}  // namespace

CSkfFunctionTable HookSkfCalls(const CSkfFunctionTable& table, SkfCallNotice fnNotice) {
  g_state.real = table;
  g_state.fnNotice = std::move(fnNotice);
  CSkfFunctionTable hooked = table;
  // A null entry (an optional function the library lacks) stays null.
#define QAL_SKF_HOOK_ENTRY(returns, name, params, args) \
  if (hooked.name != nullptr) hooked.name = &Hook_##name;
  QAL_SKF_FUNCTIONS(QAL_SKF_HOOK_ENTRY)
#undef QAL_SKF_HOOK_ENTRY
  return hooked;
}

}  // namespace qal
