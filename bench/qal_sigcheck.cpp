// qal-sigcheck: what the service's own check of a "getsig" signature costs,
// beside the whole "getsig" on the software token.
//
//   qal-sigcheck [--requests N]
//
// Makes a scratch folder with the software token library and one token (as
// qal-bench does), then times N "getsig" operations (key search, PIN, hash,
// signing and the check, as the service runs them for one request), and N
// runs of the check alone (the standard digest and the SM2 verification
// against the exported key) on a signature that the token made. Prints both
// per operation and the check's share of a "getsig". Exit code 1 when any
// operation fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/CTokenFolder.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "device/SkfApi.h"
#include "device/Sm2Check.h"
#include "operations/Operations.h"
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "protocol/RequestRecord.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kSerial[] = "BENCH-SIG-0001";
const char kPin[] = "13572468";
const char kText[] = "bench text to sign";
const char kSignerId[] = "1234567812345678";

// The token's exported signing key and one signature of kText over the
// standard digest, taken with direct SKF calls.
bool SampleSignature(const std::string& strLib, ECCPUBLICKEYBLOB& key, ECCSIGNATUREBLOB& sig) {
  qal::ILibraryLoader& loader = qal::SystemLibraryLoader();
  qal::LibraryHandle hModule = loader.Load(strLib, nullptr);
  if (hModule == nullptr) return false;
  auto fn = [&loader, hModule](const char* szName) { return loader.FindFunction(hModule, szName); };
  char szNames[4096] = {};
  ULONG ulSize = sizeof(szNames);
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCon = nullptr;
  ULONG ulRetry = 0, ulKeyLen = sizeof(key);
  char szApp[] = "moranvel", szCon[] = "LAB_USERCERT", szPin[sizeof(kPin)];
  std::memcpy(szPin, kPin, sizeof(kPin));
  bool bOk = reinterpret_cast<PFN_SKF_EnumDev>(fn("SKF_EnumDev"))(TRUE, szNames, &ulSize) == SAR_OK &&
             reinterpret_cast<PFN_SKF_ConnectDev>(fn("SKF_ConnectDev"))(szNames, &hDev) == SAR_OK &&
             reinterpret_cast<PFN_SKF_OpenApplication>(fn("SKF_OpenApplication"))(hDev, szApp, &hApp) == SAR_OK &&
             reinterpret_cast<PFN_SKF_OpenContainer>(fn("SKF_OpenContainer"))(hApp, szCon, &hCon) == SAR_OK &&
             reinterpret_cast<PFN_SKF_VerifyPIN>(fn("SKF_VerifyPIN"))(hApp, USER_TYPE, szPin, &ulRetry) == SAR_OK &&
             reinterpret_cast<PFN_SKF_ExportPublicKey>(fn("SKF_ExportPublicKey"))(
                 hCon, TRUE, reinterpret_cast<BYTE*>(&key), &ulKeyLen) == SAR_OK;
  BYTE digest[qal::kSm3DigestLen];
  bOk = bOk && qal::Sm2SignedDigest(key, kSignerId, sizeof kSignerId - 1, reinterpret_cast<const BYTE*>(kText),
                                    std::strlen(kText), digest) &&
        reinterpret_cast<PFN_SKF_ECCSignData>(fn("SKF_ECCSignData"))(hCon, digest, sizeof(digest), &sig) == SAR_OK;
  if (hCon) reinterpret_cast<PFN_SKF_CloseContainer>(fn("SKF_CloseContainer"))(hCon);
  if (hApp) reinterpret_cast<PFN_SKF_CloseApplication>(fn("SKF_CloseApplication"))(hApp);
  if (hDev) reinterpret_cast<PFN_SKF_DisConnectDev>(fn("SKF_DisConnectDev"))(hDev);
  return bOk;  // the library stays loaded, as the service keeps it
}

// Seconds per run of op over n runs; false from op counts as a failure.
template <typename Op>
double TimePerRun(int n, int& nFailures, Op op) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (!op()) ++nFailures;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 200;
  if (argc == 3 && std::strcmp(argv[1], "--requests") == 0 && std::atoi(argv[2]) > 0) {
    n = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: qal-sigcheck [--requests N]\n");
    return 2;
  }
  qal::bench::CTokenFolder tokens("", kSerial, kPin);
  if (!tokens.Ok()) {
    std::fprintf(stderr, "qal-sigcheck: the token folder could not be made\n");
    return 1;
  }
  qal::CDeviceEnv env(tokens.Config(), qal::SystemLibraryLoader(), qal::GetExecutableFolder());
  ECCPUBLICKEYBLOB key;
  ECCSIGNATUREBLOB sig;
  if (!SampleSignature(tokens.Lib("SKF_APP"), key, sig)) {
    std::fprintf(stderr, "qal-sigcheck: the token did not sign\n");
    return 1;
  }

  int nFailures = 0;
  const double dGetSig = TimePerRun(n, nFailures, [&env] {
    qal::CRequestRecord record;
    record.manufac = "HSIC";
    record.sserial = kSerial;
    record.pincode = kPin;
    record.signsrc = kText;
    qal::DoGetSig(env, record);
    return record.errcode == "0";
  });
  const double dCheck = TimePerRun(n, nFailures, [&] {
    BYTE digest[qal::kSm3DigestLen];
    return qal::Sm2SignedDigest(key, kSignerId, sizeof kSignerId - 1, reinterpret_cast<const BYTE*>(kText),
                                std::strlen(kText), digest) &&
           qal::Sm2VerifyDigest(key, digest, sig);
  });
  std::printf("%-40s %12s\n", "software token", "ms per run");
  std::printf("%-40s %12.3f\n", "getsig (search, PIN, hash, sign, check)", dGetSig * 1e3);
  std::printf("%-40s %12.3f\n", "signature check alone", dCheck * 1e3);
  std::printf("\ncheck / getsig = %.2f%% over %d runs each; %d failed\n", 100.0 * dCheck / dGetSig, n, nFailures);
  return nFailures == 0 ? 0 : 1;
}
