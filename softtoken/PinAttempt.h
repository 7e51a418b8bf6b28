// One attempt at an application's user PIN, shared by the library and the
// command so that both count against the same persistent retry counter.
#pragma once

#include <string>

#include "device/SkfApi.h"
#include "softtoken/CTokenStore.h"

namespace qal {

// Under the token's lock: reads the token afresh; a locked PIN (no retries
// left) gives SAR_PIN_LOCKED, whatever the PIN; a wrong PIN takes one retry
// and gives SAR_PIN_INCORRECT once that is written; the right PIN restores the
// full count and gives SAR_OK with the data key in dataKey. nRetries gets the
// retries left for those three results. SAR_DEVICE_REMOVED for an unplugged
// or missing token, SAR_APPLICATION_NOT_EXISTS, SAR_READFILEERR for a corrupt
// file, SAR_WRITEFILEERR when the new count could not be written; the store's
// reason then goes to *pError when that is given.
ULONG AttemptUserPin(CTokenStore& store, const std::string& strSerial, const std::string& strApp,
                     const std::string& pin, ULONG& nRetries, Bytes& dataKey, std::string* pError = nullptr);

}  // namespace qal
