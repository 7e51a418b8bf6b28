// The device layer's settings: read from config.ini, stored once for the
// process, used by every device object built with the short constructor.
#include <gtest/gtest.h>

#include "base/IniFile.h"
#include "tests/device/DeviceFixture.h"

namespace qal {
namespace {

// Equality covers these four strings alone, so a setting added to CDeviceConfig must be added here
// too, or the tests below would not notice a wrong value in it.
bool operator==(const CDeviceConfig& a, const CDeviceConfig& b) {
  return a.strDefaultPin == b.strDefaultPin && a.strSkfAppFile == b.strSkfAppFile &&
         a.strSmartCtcApiHidFile == b.strSmartCtcApiHidFile && a.strMrvcaCspFile == b.strMrvcaCspFile;
}

// The three library files are neighbouring strings, so swapped arguments still compile; the order
// is SKF_APP, SmartCTCAPIHID, MRVCACsp11_3000GM.
CDeviceConfig Config(const char* szPin, const std::string& szSkfApp, const std::string& szSmartCtc,
                     const std::string& szMrvca) {
  CDeviceConfig config;
  config.strDefaultPin = szPin;
  config.strSkfAppFile = szSkfApp;
  config.strSmartCtcApiHidFile = szSmartCtc;
  config.strMrvcaCspFile = szMrvca;
  return config;
}

TEST(DeviceConfig, Defaults) {
  EXPECT_TRUE(CDeviceConfig() == Config("20486197", fakes::LibFile("SKF_APP"), fakes::LibFile("SmartCTCAPIHID"), fakes::LibFile("MRVCACsp11_3000GM")));
}

TEST(DeviceConfig, ReadsTheDeviceAndLibrariesSections) {
  struct Case {
    const char* szIni;
    CDeviceConfig expected;
  };
  // Each case expects defaults for whatever its text leaves out. The same keys under [setting]
  // change nothing, the lower-case smartctcapihid still matches, and file values are kept as
  // written, with no folder added at this stage.
  const Case kCases[] = {
      {"", Config("20486197", fakes::LibFile("SKF_APP"), fakes::LibFile("SmartCTCAPIHID"), fakes::LibFile("MRVCACsp11_3000GM"))},
      {"[device]\ndefaultpin=11112222\n", Config("11112222", fakes::LibFile("SKF_APP"), fakes::LibFile("SmartCTCAPIHID"), fakes::LibFile("MRVCACsp11_3000GM"))},
      {"[setting]\ndefaultpin=1\nSKF_APP=x.so\n",
       Config("20486197", fakes::LibFile("SKF_APP"), fakes::LibFile("SmartCTCAPIHID"), fakes::LibFile("MRVCACsp11_3000GM"))},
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

// A device object takes its settings and its library folder from its
// environment: the configured file and default PIN, relative files below the
// folder.
TEST(DeviceConfig, TheEnvironmentsSettingsReachTheDevice) {
  // The library object is shared by the whole process and this test has no fixture, so it must
  // clear what earlier tests left behind.
  fakes::CTestSkfLibrary& skf = SkfApp();
  skf.Reset();
  skf.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  CDeviceConfig config;
  // Differs from the PIN the test library accepts, 20486197, so the SAR_PIN_INCORRECT below shows
  // that the configured one was sent.
  config.strDefaultPin = "11223344";
  config.strSkfAppFile = skf.Path();
  CDeviceEnv env(config, SystemLibraryLoader(), "/opt/vendor/");
  // The lower-case name still selects strSkfAppFile.
  CGmDevice device("hsic", env);
  EXPECT_EQ(device.LibraryPath(), skf.Path());
  ASSERT_EQ(device.ConnectBySerial("HSIC", "S1"), SAR_OK);
  ASSERT_EQ(device.OpenLevel(ELevel::kApplication, "moranvel"), SAR_OK);
  ULONG ulRetry = 0;
  EXPECT_EQ(device.VerifyPin(ulRetry), SAR_PIN_INCORRECT);
  EXPECT_EQ(skf.Calls().back(), "SKF_VerifyPIN A1 1 11223344");

  // This name selects strSmartCtcApiHidFile, left at its relative default, so the folder goes in
  // front.
  CGmDevice relative("SMartKey", env);
  EXPECT_EQ(relative.LibraryPath(), "/opt/vendor/" + fakes::LibFile("SmartCTCAPIHID"));
}

}  // namespace
}  // namespace qal
