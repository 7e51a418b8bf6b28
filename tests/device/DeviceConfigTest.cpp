// The device layer's settings: read from config.ini, stored once for the
// process, used by every device object built with the short constructor.
#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/ModulePath.h"
#include "tests/device/DeviceFixture.h"

namespace qal {
namespace {

bool operator==(const CDeviceConfig& a, const CDeviceConfig& b) {
  return a.strDefaultPin == b.strDefaultPin && a.strSkfAppFile == b.strSkfAppFile &&
         a.strSmartCtcApiHidFile == b.strSmartCtcApiHidFile && a.strMrvcaCspFile == b.strMrvcaCspFile;
}

CDeviceConfig Config(const char* szPin, const char* szSkfApp, const char* szSmartCtc, const char* szMrvca) {
  CDeviceConfig config;
  config.strDefaultPin = szPin;
  config.strSkfAppFile = szSkfApp;
  config.strSmartCtcApiHidFile = szSmartCtc;
  config.strMrvcaCspFile = szMrvca;
  return config;
}

TEST(DeviceConfig, DefaultsUntilSet) {
  EXPECT_TRUE(GetDeviceConfig() ==
              Config("20486197", "SKF_APP.so", "SmartCTCAPIHID.so", "MRVCACsp11_3000GM.so"));
}

TEST(DeviceConfig, ReadsTheDeviceAndLibrariesSections) {
  struct Case {
    const char* szIni;
    CDeviceConfig expected;
  };
  const Case kCases[] = {
      {"", Config("20486197", "SKF_APP.so", "SmartCTCAPIHID.so", "MRVCACsp11_3000GM.so")},
      {"[device]\ndefaultpin=11112222\n", Config("11112222", "SKF_APP.so", "SmartCTCAPIHID.so", "MRVCACsp11_3000GM.so")},
      {"[setting]\ndefaultpin=1\nSKF_APP=x.so\n",
       Config("20486197", "SKF_APP.so", "SmartCTCAPIHID.so", "MRVCACsp11_3000GM.so")},
      {"[libraries]\nSKF_APP=/opt/hsic/libskf.so\nsmartctcapihid=vendor/ctc.so\nMRVCACsp11_3000GM=ft.so\n",
       Config("20486197", "/opt/hsic/libskf.so", "vendor/ctc.so", "ft.so")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szIni);
    CIniFile ini;
    ini.Parse(c.szIni);
    EXPECT_TRUE(LoadDeviceConfig(ini) == c.expected);
  }
}

// The short constructor takes the process-wide settings, the real loader and
// the executable's folder.
TEST(DeviceConfig, ShortConstructorUsesTheProcessSettings) {
  fakes::CTestSkfLibrary& skf = SkfApp();
  skf.Reset();
  skf.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  CDeviceConfig config;
  config.strDefaultPin = "11223344";
  config.strSkfAppFile = skf.Path();
  SetDeviceConfig(config);
  {
    CGmDevice device("hsic");
    EXPECT_EQ(device.LibraryPath(), skf.Path());
    ASSERT_EQ(device.ConnectBySerial("HSIC", "S1"), SAR_OK);
    ASSERT_EQ(device.OpenLevel(1, "moranvel"), SAR_OK);
    ULONG ulRetry = 0;
    EXPECT_EQ(device.VerifyPin(ulRetry), SAR_PIN_INCORRECT);
    EXPECT_EQ(skf.Calls().back(), "SKF_VerifyPIN A1 1 11223344");

    CGmDevice relative("SMartKey");
    EXPECT_EQ(relative.LibraryPath(), GetExecutableFolder() + "SmartCTCAPIHID.so");
  }
  SetDeviceConfig(CDeviceConfig());
}

}  // namespace
}  // namespace qal
