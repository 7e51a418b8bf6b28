// Choosing, loading and binding the vendor library; what an object calls
// when it ends without ever having been bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/device/DeviceFixture.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

// The real loader, recording every load and every function looked up.
class CRecordingLoader final : public ILibraryLoader {
 public:
  LibraryHandle Load(const std::string& strPath, std::string* pError) override {
    m_vecLoaded.push_back(strPath);
    return SystemLibraryLoader().Load(strPath, pError);
  }
  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    m_vecLookedUp.push_back(szName);
    return SystemLibraryLoader().FindFunction(hLibrary, szName);
  }

  std::vector<std::string> m_vecLoaded;
  std::vector<std::string> m_vecLookedUp;
};

const std::vector<std::string> kBindOrder = {
    "SKF_EnumDev",       "SKF_DigestInit",     "SKF_Digest",          "SKF_ConnectDev",
    "SKF_VerifyPIN",     "SKF_GetDevInfo",     "SKF_DisConnectDev",   "SKF_EnumApplication",
    "SKF_OpenApplication", "SKF_CloseApplication", "SKF_EnumContainer", "SKF_OpenContainer",
    "SKF_CloseContainer", "SKF_ExportCertificate", "SKF_ECCVerify",     "SKF_ECCSignData",
    "SKF_ExportPublicKey", "SKF_SetSymmKey",    "SKF_EncryptInit",     "SKF_Encrypt",
    "SKF_ExtECCEncrypt", "SKF_GenECCKeyPair",  "SKF_PrvKeyDecrypt",   "SKF_CloseHandle",
    "SKF_GetPINInfo"};

std::vector<std::string> FirstNames(size_t nCount) {
  return std::vector<std::string>(kBindOrder.begin(), kBindOrder.begin() + nCount);
}

// Each library file, as the SKF_APP file of the configuration.
TEST(CGmDeviceBind, BindsOnlyWhenEveryRequiredFunctionIsThere) {
  struct Case {
    std::string strFile;
    bool bBound;
    size_t nLookedUp;         // names looked up, in the fixed order
    const char* szErrorPart;  // in BindError() when not bound
  };
  const Case kCases[] = {
      {fakes::LibFile("SKF_APP"), true, 25, nullptr},
      {fakes::LibFile("TestSkfNoPrvKeyDecrypt"), true, 25, nullptr},  // optional functions
      {fakes::LibFile("TestSkfRequiredOnly"), true, 25, nullptr},
      {fakes::LibFile("TestSkfNoGenEccKeyPair"), false, 22, "lacks SKF_GenECCKeyPair"},  // never called, still required
      {fakes::LibFile("NoSuchLibrary"), false, 0, ""},  // the system's reason, in its own words
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strFile);
    if (c.bBound) fakes::CTestSkfLibrary(c.strFile).Reset();
    CDeviceConfig config;
    config.strSkfAppFile = c.strFile;
    config.strDefaultPin = "PIN-4711-SECRET";
    CRecordingLoader loader;
    CDeviceEnv env(config, loader, fakes::TestSkfFolder());
    CGmDevice device("HSIC", env);

    EXPECT_EQ(device.BindLibrary(), c.bBound);
    EXPECT_EQ(loader.m_vecLoaded, std::vector<std::string>{fakes::TestSkfFolder() + c.strFile});
    EXPECT_EQ(loader.m_vecLookedUp, FirstNames(c.nLookedUp));
    if (c.bBound) {
      EXPECT_EQ(device.BindError(), "");
    } else {
      EXPECT_NE(device.BindError().find(c.szErrorPart), std::string::npos) << device.BindError();
      EXPECT_NE(device.BindError().find(c.strFile), std::string::npos) << device.BindError();
      EXPECT_EQ(device.BindError().find("4711"), std::string::npos) << "the PIN leaked";
    }

    // The operations that bind report a failed binding as SAR_FAIL and add nothing.
    std::vector<Struct_DEVINFO> vecDevices(1);
    EXPECT_EQ(device.ListDevices(vecDevices), c.bBound ? SAR_OK : SAR_FAIL);
    EXPECT_EQ(vecDevices.size(), 1u);
    EXPECT_EQ(device.ConnectBySerial("HSIC", "S1"), c.bBound ? QAL_NO_MATCHING_DEVICE : SAR_FAIL);
  }
}

// A complete binding is made once per environment: later bindings there, by
// the same object or another, load and look up nothing and reach the same
// library's state. An incomplete one is tried anew each time, and another
// environment binds for itself.
TEST(CGmDeviceBind, ACompleteBindingIsKeptInTheEnvironment) {
  fakes::CTestSkfLibrary& skf = SkfApp();
  skf.Reset();
  skf.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  CRecordingLoader loader;
  CDeviceEnv env(CDeviceConfig(), loader, fakes::TestSkfFolder());
  {
    CGmDevice device("HSIC", env);
    ASSERT_TRUE(device.BindLibrary());
    ASSERT_TRUE(device.BindLibrary());
    EXPECT_EQ(device.ConnectBySerial("HSIC", "S1"), SAR_OK);
    CGmDevice second("hsic", env);
    EXPECT_EQ(second.ConnectBySerial("HSIC", "S1"), SAR_OK);
  }
  EXPECT_EQ(loader.m_vecLoaded.size(), 1u);
  EXPECT_EQ(loader.m_vecLookedUp.size(), kBindOrder.size());

  CDeviceConfig incomplete;
  incomplete.strSkfAppFile = fakes::LibFile("TestSkfNoGenEccKeyPair");
  CRecordingLoader loaderOfIncomplete;
  CDeviceEnv envOfIncomplete(incomplete, loaderOfIncomplete, fakes::TestSkfFolder());
  CGmDevice device("HSIC", envOfIncomplete);
  EXPECT_FALSE(device.BindLibrary());
  EXPECT_FALSE(device.BindLibrary());
  EXPECT_EQ(loaderOfIncomplete.m_vecLoaded.size(), 2u);

  CRecordingLoader otherLoader;
  CDeviceEnv other(CDeviceConfig(), otherLoader, fakes::TestSkfFolder());
  CGmDevice fresh("HSIC", other);
  EXPECT_TRUE(fresh.BindLibrary());
  EXPECT_EQ(otherLoader.m_vecLookedUp.size(), kBindOrder.size());
}

// The library file follows the manufacturer, ASCII letter case ignored; every
// other text takes SKF_APP. Checked by which library file gets the calls.
TEST(CGmDeviceBind, ChoosesTheLibraryByManufacturer) {
  static fakes::CTestSkfLibrary s_smartCtc(fakes::LibFile("SmartCTCAPIHID"));
  static fakes::CTestSkfLibrary s_mrvcaCsp(fakes::LibFile("MRVCACsp11_3000GM"));
  fakes::CTestSkfLibrary* const kLibraries[] = {&SkfApp(), &s_smartCtc, &s_mrvcaCsp};
  struct Case {
    const char* szManufac;
    int nLibrary;
  };
  const Case kCases[] = {
      {"HSIC", 0},
      {"hsic", 0},
      {"SMartKey", 1},
      {"SMARTKEY", 1},
      {"smartkey", 1},
      {"Feitian Technologies Co., Ltd.", 2},
      {"FEITIAN TECHNOLOGIES CO., LTD.", 2},
      {"", 0},
      {"Unknown Vendor", 0},
      {"SMartKey ", 0},  // not equal: trailing blank
      {"Feitian", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szManufac);
    for (fakes::CTestSkfLibrary* pLibrary : kLibraries) pLibrary->Reset();
    CDeviceEnv env(CDeviceConfig(), SystemLibraryLoader(), fakes::TestSkfFolder());
    CGmDevice device(c.szManufac, env);
    EXPECT_EQ(device.LibraryPath(), kLibraries[c.nLibrary]->Path());
    std::vector<Struct_DEVINFO> vecDevices;
    EXPECT_EQ(device.ListDevices(vecDevices), SAR_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kLibraries[i]->CallCount() != 0, i == c.nLibrary) << "library " << i;
  }
}

// A configured file is used as given when absolute, else below the folder.
TEST(CGmDeviceBind, ResolvesConfiguredFilesAgainstTheFolder) {
  struct Case {
    std::string strFolder;
    std::string strFile;
    bool bBound;
  };
  const std::string strSkf = fakes::TestSkfFolder();
  const Case kCases[] = {
      {strSkf, fakes::LibFile("SKF_APP"), true},
      {strSkf + "../", "skf/" + fakes::LibFile("SKF_APP"), true},
      {"/nonexistent/", strSkf + fakes::LibFile("SKF_APP"), true},
      {strSkf + "../", fakes::LibFile("SKF_APP"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strFolder + " " + c.strFile);
    CDeviceConfig config;
    config.strSkfAppFile = c.strFile;
    CDeviceEnv env(config, SystemLibraryLoader(), c.strFolder);
    CGmDevice device("HSIC", env);
    EXPECT_EQ(device.BindLibrary(), c.bBound) << device.BindError();
  }
}

// A vendor library file that another user could have changed answers like a
// missing one: the general failure code, with the reason in BindError().
TEST(CGmDeviceBind, AGroupWritableLibraryAnswersLikeAMissingOne) {
  CTempDir dir;
  std::string lib = dir.File(fakes::LibFile("SKF_APP"));
  std::filesystem::copy_file(fakes::TestSkfFolder() + fakes::LibFile("SKF_APP"), lib);
  chmod(lib.c_str(), 0775);
  CDeviceEnv env(CDeviceConfig(), SystemLibraryLoader(), dir.Path() + "/");
  CGmDevice device("HSIC", env);
  std::vector<Struct_DEVINFO> devices;
  EXPECT_EQ(device.ListDevices(devices), SAR_FAIL);
  EXPECT_TRUE(devices.empty());
  EXPECT_NE(device.BindError().find("is writable by its group"), std::string::npos) << device.BindError();
}

TEST_F(DeviceTest, ObjectNeverBoundCallsNothing) {
  { auto device = MakeDevice(); }
  {
    CDeviceConfig config;
    config.strSkfAppFile = fakes::LibFile("TestSkfNoGenEccKeyPair");
    fakes::CTestSkfLibrary noGenEcc(fakes::LibFile("TestSkfNoGenEccKeyPair"));
    noGenEcc.Reset();
    noGenEcc.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    {
      auto device = MakeDevice(config);
      EXPECT_EQ(device->ConnectBySerial("HSIC", "S1"), SAR_FAIL);
    }
    EXPECT_EQ(noGenEcc.Calls(), std::vector<std::string>());
  }
  EXPECT_EQ(m_skf.Calls(), std::vector<std::string>());
}

}  // namespace
}  // namespace qal
