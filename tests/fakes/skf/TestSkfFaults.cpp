#include "tests/fakes/skf/TestSkfFaults.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fakes/skf/TestSkfCrash.h"

namespace qal::testskf {
namespace {

struct CFault {
  std::string strMode;
  std::string strFunction;
  int nSeconds = 0;
};

const CFault& Fault() {
  static const CFault s_fault = [] {
    CFault fault;
    const char* szSpec = std::getenv("QAL_TESTSKF_FAULT");
    std::istringstream in(szSpec != nullptr ? szSpec : "");
    in >> fault.strMode >> fault.strFunction >> fault.nSeconds;
    return fault;
  }();
  return s_fault;
}

void CopyText(char* szField, size_t nSize, const char* szText) {
  std::memset(szField, 0, nSize);
  std::strncpy(szField, szText, nSize - 1);
}

}  // namespace

void AddFaultDevice(CState& state) {
  CFakeDevice device{"FAULTKEY", {}, SAR_OK, SAR_OK};
  CopyText(device.info.Manufacturer, sizeof device.info.Manufacturer, "FaultCo");
  CopyText(device.info.Issuer, sizeof device.info.Issuer, "Fault Issuer");
  CopyText(device.info.Label, sizeof device.info.Label, "Fault Key");
  CopyText(device.info.SerialNumber, sizeof device.info.SerialNumber, "FAULT0001");
  state.vecDevices.push_back(device);
  state.strCert[1] = kFaultCertificate;
  if (Fault().strMode == "hugecert") state.ulCertQueryLen = 0xFFFFFFF0u;
}

void ApplyFault(const char* szFunction) {
  if (std::strcmp(szFunction, "SKF_VerifyPIN") == 0) {
    if (const char* szLog = std::getenv("QAL_TESTSKF_PINLOG")) {
      if (FILE* pFile = std::fopen(szLog, "a")) {
        std::fputs("SKF_VerifyPIN\n", pFile);
        std::fclose(pFile);
      }
    }
  }
  const CFault& fault = Fault();
  if (fault.strFunction != szFunction) return;
  if (fault.strMode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (fault.strMode == "crash") {
    CrashNow();
  } else if (fault.strMode == "abort") {
    std::abort();
  } else if (fault.strMode == "stall") {
    std::this_thread::sleep_for(std::chrono::seconds(fault.nSeconds));
  }
}

ULONG FaultDigestLength(ULONG ulLength) { return Fault().strMode == "hugedigest" ? 0xFFFFFFFFu : ulLength; }

}  // namespace qal::testskf
