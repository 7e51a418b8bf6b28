// The addresses of the vendor library functions that a device object calls,
// one entry per function of the list (SkfFunctionList.h), each null until it
// is bound, and the names of the required and the optional ones.
#pragma once

#include "device/SkfApi.h"

namespace qal {

// The names a device object binds, in binding order: every one of the
// required ones must be there; the optional ones are taken when they are.
#define QAL_SKF_NAME(returns, name, params, args) #name,
inline constexpr const char* kRequiredSkfFunctions[] = {QAL_SKF_REQUIRED_FUNCTIONS(QAL_SKF_NAME)};
inline constexpr const char* kOptionalSkfFunctions[] = {QAL_SKF_OPTIONAL_FUNCTIONS(QAL_SKF_NAME)};
#undef QAL_SKF_NAME

struct CSkfFunctionTable {
#define QAL_SKF_ENTRY(returns, name, params, args) PFN_##name name = nullptr;
  QAL_SKF_FUNCTIONS(QAL_SKF_ENTRY)
#undef QAL_SKF_ENTRY
};

}  // namespace qal
