// A device object over the test SKF library file SKF_APP (.so or .dll), with helpers
// to reach the usual starting points of the device tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/DeviceConfig.h"
#include "platform/ILibraryLoader.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {

// The test library file that a device for "HSIC" loads from TestSkfFolder().
inline fakes::CTestSkfLibrary& SkfApp() {
  static fakes::CTestSkfLibrary s_library(fakes::LibFile("SKF_APP"));
  return s_library;
}

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : m_skf(SkfApp()) { m_skf.Reset(); }

  // A device for "HSIC" in an environment of its own (kept until the test
  // ends) over the system loader and TestSkfFolder().
  std::unique_ptr<CGmDevice> MakeDevice(const CDeviceConfig& config = CDeviceConfig()) {
    m_vecEnvs.push_back(std::make_unique<CDeviceEnv>(config, SystemLibraryLoader(), fakes::TestSkfFolder()));
    return std::make_unique<CGmDevice>("HSIC", *m_vecEnvs.back());
  }

  // A device with key "key1" connected (D1), "moranvel" open (A1) and, when
  // nLevels is 3, "LAB_USERCERT" open (C1); the call log is then cleared.
  std::unique_ptr<CGmDevice> MakeOpenDevice(int nLevels = 3, const CDeviceConfig& config = CDeviceConfig()) {
    m_skf.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    auto device = MakeDevice(config);
    EXPECT_TRUE(device->BindLibrary()) << device->BindError();
    const char* kNames[] = {"key1", "moranvel", "LAB_USERCERT"};
    const ELevel kLevels[] = {ELevel::kDevice, ELevel::kApplication, ELevel::kContainer};
    for (int i = 0; i < nLevels; ++i) EXPECT_EQ(device->OpenLevel(kLevels[i], kNames[i]), 0u);
    m_skf.ClearCalls();
    return device;
  }

  // The log entries that start with szPrefix.
  std::vector<std::string> CallsStartingWith(const char* szPrefix) const {
    std::vector<std::string> vecCalls;
    for (const std::string& strCall : m_skf.Calls()) {
      if (strCall.rfind(szPrefix, 0) == 0) vecCalls.push_back(strCall);
    }
    return vecCalls;
  }

  fakes::CTestSkfLibrary& m_skf;
  std::vector<std::unique_ptr<CDeviceEnv>> m_vecEnvs;
};

}  // namespace qal
