// In the worker process: every entry of a bound SKF function table replaced
// by one that first tells the service which function is being called, then
// calls the library's own entry. So a call that hangs or crashes is named.
#pragma once

#include <functional>

#include "device/SkfFunctionTable.h"

namespace qal {

// Receives the function's name before each call; runs on the calling thread.
using SkfCallNotice = std::function<void(const char* szFunction)>;

// Keeps table's entries as the real ones and returns the hooked table. The
// worker has one library, so there is one set of real entries per process:
// a later call replaces them.
CSkfFunctionTable HookSkfCalls(const CSkfFunctionTable& table, SkfCallNotice fnNotice);

}  // namespace qal
