// One key operation on one vendor library: the unit of work that the service
// runs in its own process or hands to the library's worker process, so both
// paths run this same code.
#pragma once

#include <cstdint>

#include "protocol/RequestRecord.h"

namespace qal {

class CDeviceEnv;
struct CLibrarySlot;

enum class EKeyOp : uint8_t {
  // The keys of this library into record.devices; errcode "0", or
  // QAL_LIBRARY_NOT_BOUND (no keys) when the library could not be loaded or
  // lacks a required function.
  kListDevices = 1,
  kGetCer = 2,       // "getcer" (signing certificate)
  kGetSig = 3,       // "getsig"
  kVerify = 4,       // "verify"
  // The library's /diagnose section. In: devname, the number of keys
  // reported before (decimal). Out: cerdata, the section's text; pinrtry,
  // its usable keys; signdst, the keys counted after it.
  kDiagnose = 5,
};

// True for the values above.
bool IsKeyOp(uint8_t nValue);

// Runs op on the library of slot in env. For kGetCer, kGetSig and kVerify
// slot is the library that serves record.manufac in env.
void RunKeyOp(CDeviceEnv& env, const CLibrarySlot& slot, EKeyOp op, CRequestRecord& record);

}  // namespace qal
