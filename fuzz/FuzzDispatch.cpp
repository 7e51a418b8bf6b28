// Fuzz target: DispatchRequest over the scripted test SKF library, with one
// key present (certificate, PIN, signature), so that every command reaches
// the device layer. The first input byte chooses the form of the rest: the
// "data" text as sent, or a command text that is enciphered first.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "common/ChannelCipher.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/KeyCommands.h"
#include "platform/ILibraryLoader.h"
#include "protocol/Dispatcher.h"
#include "tests/fakes/skf/TestSkf.h"

namespace {

class CFuzzClock final : public qal::IClock {
 public:
  qal::CLocalTime Now() const override { return {2026, 12, 22, 16, 35, 0}; }
};

struct SScript {
  decltype(&TestSkf_Reset) Reset;
  decltype(&TestSkf_AddDevice) AddDevice;
  decltype(&TestSkf_SetCertificate) SetCertificate;
  decltype(&TestSkf_SetUserPin) SetUserPin;
  decltype(&TestSkf_OpenHandleCount) OpenHandleCount;
};

const SScript& Script() {
  static SScript s = [] {
    std::string path = std::string(QAL_TEST_SKF_DIR) + "/SKF_APP.so";
    void* h = dlopen(path.c_str(), RTLD_NOW);
    if (!h) __builtin_trap();
    SScript r;
    r.Reset = reinterpret_cast<decltype(r.Reset)>(dlsym(h, "TestSkf_Reset"));
    r.AddDevice = reinterpret_cast<decltype(r.AddDevice)>(dlsym(h, "TestSkf_AddDevice"));
    r.SetCertificate = reinterpret_cast<decltype(r.SetCertificate)>(dlsym(h, "TestSkf_SetCertificate"));
    r.SetUserPin = reinterpret_cast<decltype(r.SetUserPin)>(dlsym(h, "TestSkf_SetUserPin"));
    r.OpenHandleCount = reinterpret_cast<decltype(r.OpenHandleCount)>(dlsym(h, "TestSkf_OpenHandleCount"));
    return r;
  }();
  return s;
}

void ScriptOneKey(const SScript& s) {
  s.Reset();
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.Manufacturer, "HSIC");
  std::strcpy(info.SerialNumber, "S1");
  s.AddDevice("key1", &info, 0, 0);
  static const BYTE kCert[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  s.SetCertificate(TRUE, kCert, sizeof kCert);
  s.SetUserPin("1234", 1000000, 1000000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SScript& s = Script();
  ScriptOneKey(s);
  CFuzzClock clock;
  static const qal::CCommandTable s_commands = [] {
    qal::CDeviceConfig config;
    config.strSkfAppFile = std::string(QAL_TEST_SKF_DIR) + "/SKF_APP.so";
    config.strSmartCtcApiHidFile = std::string(QAL_TEST_SKF_DIR) + "/SmartCTCAPIHID.so";
    config.strMrvcaCspFile = std::string(QAL_TEST_SKF_DIR) + "/MRVCACsp11_3000GM.so";
    return qal::KeyCommands(std::make_shared<qal::CDeviceEnv>(config, qal::SystemLibraryLoader(), ""));
  }();
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string transport = (data[0] & 1) ? rest : qal::EncipherText(rest, "12221630");
  std::string callback = "callback";
  try {
    std::string reply = qal::DispatchRequest(transport, callback, s_commands, clock);
    if (reply.empty()) __builtin_trap();
    if (reply[0] == '{' && reply.compare(reply.size() - 2, 2, "}\n") != 0) __builtin_trap();
  } catch (const std::exception&) {
    // a member that is no text, or nesting too deep: the handler answers "catch an exception"
  }
  if (s.OpenHandleCount() != 0) __builtin_trap();  // no request leaves anything open
  return 0;
}
