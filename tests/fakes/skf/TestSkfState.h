// The state of one test SKF library file, shared by its control functions and
// its SKF functions. Internal to the library.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/SkfApi.h"

namespace qal::testskf {

enum class EHandleKind { kDevice, kApplication, kContainer, kHash };

struct CFakeDevice {
  std::string strName;
  DEVINFO info;
  ULONG ulConnectResult;
  ULONG ulDevInfoResult;
};

struct CHandleInfo {
  EHandleKind eKind;
  std::string strName;  // "D1", "A2", ...
  size_t nDevice;       // the device a device handle belongs to
  bool bOpen;
  std::string strHashPrefix;  // a hash handle: what SKF_Digest hashes ahead of the data (Z, or nothing)
};

struct CState {
  std::vector<CFakeDevice> vecDevices;
  std::optional<std::string> optNameList[3];  // raw lists of devices, applications, containers
  std::map<std::string, ULONG> mapResults;
  std::map<std::string, std::deque<ULONG>> mapQueued;
  std::set<std::string> setThrow;
  std::string strPin;
  ULONG ulMaxRetries = 0;
  ULONG ulRetriesLeft = 0;
  std::string strCert[2];  // [0] encryption, [1] signing
  ULONG ulCertQueryLen = 0xFFFFFFFFu;  // TESTSKF_CERT_LENGTH
  ULONG ulCertDataLen = 0xFFFFFFFFu;
  ECCPUBLICKEYBLOB pubKey;     // what SKF_ExportPublicKey gives
  int nDigestMode = 0;         // TESTSKF_DIGEST_WITH_Z
  bool bScriptedDigest = false;
  BYTE digest[32];
  bool bScriptedSignature = false;
  ECCSIGNATUREBLOB signature;
  ULONG ulWrongSignatures = 0;
  std::vector<std::string> vecLog;
  std::map<uintptr_t, CHandleInfo> mapHandles;  // every handle handed out since the reset
  ULONG ulHandleCount[4] = {};
};

// The one lock around every call, and the state it guards.
std::mutex& StateMutex();
CState& State();

// Brings the state to the one TestSkf_Reset describes.
void ResetState(CState& state);

}  // namespace qal::testskf
