#include "softtoken/PinAttempt.h"

#include "softtoken/CKeyVault.h"

namespace qal {

namespace {

// Applies one attempt to the application's record; returns whether it changed.
bool ApplyAttempt(CApplicationRecord& app, const std::string& pin, const std::string& context, ULONG& rc,
                  ULONG& nRetries, Bytes& dataKey) {
  if (app.m_nRetriesLeft == 0) {
    rc = SAR_PIN_LOCKED;
    nRetries = 0;
    return false;
  }
  switch (CKeyVault::OpenPinRecord(pin, app.m_userPin, context, dataKey)) {
    case EPinCheck::kWrong:
      nRetries = --app.m_nRetriesLeft;
      rc = SAR_PIN_INCORRECT;
      return true;
    case EPinCheck::kCorrupt:
      rc = SAR_FAIL;
      return false;
    case EPinCheck::kOk:
      break;
  }
  rc = SAR_OK;
  nRetries = app.m_nMaxRetries;
  const bool bChanged = app.m_nRetriesLeft != app.m_nMaxRetries;
  app.m_nRetriesLeft = app.m_nMaxRetries;
  return bChanged;
}

}  // namespace

ULONG AttemptUserPin(CTokenStore& store, const std::string& strSerial, const std::string& strApp,
                     const std::string& pin, ULONG& nRetries, Bytes& dataKey, std::string* pError) {
  const std::string context = CKeyVault::Context(strSerial, strApp);
  ULONG rc = SAR_FAIL;
  std::string err;
  EStoreStatus status = store.Update(
      strSerial,
      [&](CTokenRecord& token) {
        CApplicationRecord* pApp = token.FindApplication(strApp);
        if (!token.m_bPresent) rc = SAR_DEVICE_REMOVED;
        else if (!pApp) rc = SAR_APPLICATION_NOT_EXISTS;
        else return ApplyAttempt(*pApp, pin, context, rc, nRetries, dataKey);
        return false;
      },
      err);
  if (status == EStoreStatus::kNotFound) rc = SAR_DEVICE_REMOVED;
  else if (status == EStoreStatus::kCorrupt) rc = SAR_READFILEERR;
  else if (status != EStoreStatus::kOk) rc = SAR_WRITEFILEERR;  // an attempt that was not recorded fails
  if (rc != SAR_OK) CKeyVault::Wipe(dataKey);
  if (pError != nullptr) *pError = err;
  return rc;
}

}  // namespace qal
