// The control functions of the test SKF library (see TestSkf.h).
#include <algorithm>
#include <cstring>

#include "tests/fakes/skf/TestSkf.h"
#include "tests/fakes/skf/TestSkfCrypto.h"
#include "tests/fakes/skf/TestSkfState.h"
#if defined(TESTSKF_FAULT_MODES)
#include "tests/fakes/skf/TestSkfFaults.h"
#endif

namespace qal::testskf {

std::mutex& StateMutex() {
  static std::mutex s_mutex;
  return s_mutex;
}

CState& State() {
  static CState s_state = [] {
    CState state;
    ResetState(state);
    return state;
  }();
  return s_state;
}

void ResetState(CState& state) {
  state = CState();
  state.strPin = "20486197";
  state.ulMaxRetries = 10;
  state.ulRetriesLeft = 10;
  state.pubKey = SigningPublicKey();
#if defined(TESTSKF_FAULT_MODES)
  AddFaultDevice(state);
#endif
}

}  // namespace qal::testskf

using qal::testskf::State;
using qal::testskf::StateMutex;

namespace {

// Copies a big-endian value right-aligned into a 64-byte field.
void PlaceRight(BYTE (&field)[64], const BYTE* pbValue, ULONG ulLen) {
  std::memset(field, 0, sizeof(field));
  ulLen = std::min<ULONG>(ulLen, sizeof(field));
  if (ulLen > 0) std::memcpy(field + sizeof(field) - ulLen, pbValue, ulLen);
}

}  // namespace

extern "C" {

void TestSkf_Reset(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  qal::testskf::ResetState(State());
}

void TestSkf_AddDevice(const char* szName, const DEVINFO* pInfo, ULONG ulConnectResult, ULONG ulDevInfoResult) {
  std::lock_guard<std::mutex> lock(StateMutex());
  qal::testskf::CFakeDevice device{szName ? szName : "", {}, ulConnectResult, ulDevInfoResult};
  if (pInfo) device.info = *pInfo;
  State().vecDevices.push_back(device);
}

void TestSkf_SetNameList(int nKind, const char* pbList, ULONG ulLen) {
  std::lock_guard<std::mutex> lock(StateMutex());
  if (nKind < 0 || nKind > 2) return;
  State().optNameList[nKind] = std::string(pbList, std::min<ULONG>(ulLen, 4096));
}

void TestSkf_SetResult(const char* szFunction, ULONG ulResult) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().mapResults[szFunction] = ulResult;
}

void TestSkf_PushResult(const char* szFunction, ULONG ulResult) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().mapQueued[szFunction].push_back(ulResult);
}

void TestSkf_ThrowOnNextCall(const char* szFunction) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().setThrow.insert(szFunction);
}

void TestSkf_SetUserPin(const char* szPin, ULONG ulMaxRetries, ULONG ulRetriesLeft) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().strPin = szPin ? szPin : "";
  State().ulMaxRetries = ulMaxRetries;
  State().ulRetriesLeft = ulRetriesLeft;
}

ULONG TestSkf_RetriesLeft(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().ulRetriesLeft;
}

void TestSkf_SetCertificate(BOOL bSign, const BYTE* pbCert, ULONG ulLen) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().strCert[bSign ? 1 : 0].assign(reinterpret_cast<const char*>(pbCert), ulLen);
}

void TestSkf_SetCertificateLengths(ULONG ulQueryLen, ULONG ulDataLen) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().ulCertQueryLen = ulQueryLen;
  State().ulCertDataLen = ulDataLen;
}

void TestSkf_GetSigningKey(ECCPUBLICKEYBLOB* pBlob) { *pBlob = qal::testskf::SigningPublicKey(); }

void TestSkf_SetPublicKey(const ECCPUBLICKEYBLOB* pBlob) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().pubKey = *pBlob;
}

void TestSkf_SetDigest(const BYTE* pbDigest32) {
  std::lock_guard<std::mutex> lock(StateMutex());
  std::memcpy(State().digest, pbDigest32, sizeof(State().digest));
  State().bScriptedDigest = true;
}

void TestSkf_SetDigestMode(int nMode) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().nDigestMode = nMode;
}

void TestSkf_SetWrongSignatures(ULONG ulCount) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().ulWrongSignatures = ulCount;
}

void TestSkf_SetSignature(const BYTE* pbR, ULONG ulRLen, const BYTE* pbS, ULONG ulSLen) {
  std::lock_guard<std::mutex> lock(StateMutex());
  PlaceRight(State().signature.r, pbR, ulRLen);
  PlaceRight(State().signature.s, pbS, ulSLen);
  State().bScriptedSignature = true;
}

ULONG TestSkf_CallCount(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  return static_cast<ULONG>(State().vecLog.size());
}

const char* TestSkf_CallAt(ULONG ulIndex) {
  std::lock_guard<std::mutex> lock(StateMutex());
  return ulIndex < State().vecLog.size() ? State().vecLog[ulIndex].c_str() : nullptr;
}

void TestSkf_ClearCalls(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().vecLog.clear();
}

ULONG TestSkf_OpenHandleCount(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  ULONG ulOpen = 0;
  for (const auto& [value, info] : State().mapHandles) {
    if (info.bOpen && info.eKind != qal::testskf::EHandleKind::kHash) ++ulOpen;
  }
  return ulOpen;
}

ULONG TestSkf_OpenHashCount(void) {
  std::lock_guard<std::mutex> lock(StateMutex());
  ULONG ulOpen = 0;
  for (const auto& [value, info] : State().mapHandles) {
    if (info.bOpen && info.eKind == qal::testskf::EHandleKind::kHash) ++ulOpen;
  }
  return ulOpen;
}

}  // extern "C"
