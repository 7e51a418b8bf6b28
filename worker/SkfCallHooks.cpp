#include "worker/SkfCallHooks.h"

#include "device/SkfFunctionList.h"

namespace qal {
namespace {

// A C function pointer carries no state: the real entries and the notice
// live here, one set for the process.
struct CHookState {
  CSkfFunctionTable real;
  SkfCallNotice fnNotice;
};
CHookState g_state;

// One entry per SKF function, under the function's own name: names the
// call, then forwards it unchanged.
namespace hooked {
#define QAL_SKF_HOOK(returns, name, params, args)  \
  returns SKF_API name params {                    \
    if (g_state.fnNotice) g_state.fnNotice(#name); \
    return g_state.real.name args;                 \
  }
QAL_SKF_FUNCTIONS(QAL_SKF_HOOK)
#undef QAL_SKF_HOOK
}  // namespace hooked

}  // namespace

CSkfFunctionTable HookSkfCalls(const CSkfFunctionTable& table, SkfCallNotice fnNotice) {
  g_state.real = table;
  g_state.fnNotice = std::move(fnNotice);
  CSkfFunctionTable hookedTable = table;
  // A null entry (an optional function the library lacks) stays null.
#define QAL_SKF_HOOK_ENTRY(returns, name, params, args) \
  if (table.name != nullptr) hookedTable.name = &hooked::name;
  QAL_SKF_FUNCTIONS(QAL_SKF_HOOK_ENTRY)
#undef QAL_SKF_HOOK_ENTRY
  return hookedTable;
}

}  // namespace qal
