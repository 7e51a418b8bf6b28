// The four key operations against the scripted test SKF library: every
// failure row, the fields an operation did not reach, and the clean-up.
#include <stdexcept>

#include "common/Base64.h"
#include "device/DeviceConfig.h"
#include "operations/Operations.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/operations/OperationsFixture.h"

namespace qal {
namespace {

const unsigned char kCert[] = {0x30, 0x82, 0x01, 0x0A, 0x01, 0x02, 0x03};

// One failing step: the function made to fail, or a library that cannot be loaded.
struct SFailure {
  const char* name;
  const char* function;  // null: the library file is missing
  ULONG code;
  const char* errcode;
};

const SFailure kFrameFailures[] = {
    {"library missing", nullptr, 0, "0x0a000001"},
    {"enumeration fails", "SKF_EnumDev", SAR_DEVICE_REMOVED, "0x0a000023"},
    {"no such key", "none", 0, "0x0b000001"},
    {"application missing", "SKF_OpenApplication", SAR_APPLICATION_NOT_EXISTS, "0x0a00002e"},
};

class FrameTest : public OperationsTest {
 protected:
  void Script(const SFailure& f) {
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", f.function && std::string(f.function) == "none" ? "S2" : "S1"));
    m_app.SetCertificate(TRUE, kCert, sizeof kCert);
    if (f.function == nullptr) {
      CDeviceConfig config = m_pEnv->Config();
      config.strSkfAppFile = "/nonexistent/" + fakes::LibFile("SKF_APP");
      UseConfig(config);
    } else if (std::string(f.function) != "none") {
      m_app.SetResult(f.function, f.code);
    }
  }
};

TEST_F(FrameTest, GetCerReportsTheFirstFailingStepAndKeepsCerdata) {
  std::vector<SFailure> rows(std::begin(kFrameFailures), std::end(kFrameFailures));
  rows.push_back({"container missing", "SKF_OpenContainer", SAR_FILE_NOT_EXIST, "0x0a000031"});
  rows.push_back({"export fails", "SKF_ExportCertificate", SAR_CERTNOTFOUNTERR, "0x0a00001c"});
  for (const SFailure& f : rows) {
    SetUp();
    Script(f);
    CRequestRecord r = Request("getcer", "12345678");
    DoGetCer(*m_pEnv, r, 1);
    EXPECT_EQ(r.errcode, f.errcode) << f.name;
    EXPECT_EQ(r.cerdata, "request-cerdata") << f.name;
    EXPECT_EQ(r.pinrtry, "request-pinrtry") << f.name;
    EXPECT_TRUE(Calls(m_app, "SKF_VerifyPIN").empty()) << "getcer needs no PIN: " << f.name;
    TearDown();
  }
}

TEST_F(FrameTest, GetSigAndVerifyReportZeroRetriesBeforeThePinStep) {
  std::vector<SFailure> rows(std::begin(kFrameFailures), std::end(kFrameFailures));
  for (const SFailure& f : rows) {
    for (bool sign : {true, false}) {
      SetUp();
      Script(f);
      CRequestRecord r = Request(sign ? "getsig" : "verify", "11111111");
      sign ? DoGetSig(*m_pEnv, r) : DoVerify(*m_pEnv, r);
      EXPECT_EQ(r.errcode, f.errcode) << f.name;
      EXPECT_EQ(r.pinrtry, "0") << f.name;
      EXPECT_EQ(r.signdst, "request-signdst") << f.name;
      EXPECT_TRUE(Calls(m_app, "SKF_VerifyPIN").empty()) << f.name;
      TearDown();
    }
  }
}

TEST_F(OperationsTest, GetCerReturnsTheSigningCertificate) {
  m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  m_app.SetCertificate(TRUE, kCert, sizeof kCert);
  CRequestRecord r = Request("getcer");
  r.manufac = "hsic";  // manufacturer and serial number in any letter case
  r.sserial = "s1";
  DoGetCer(*m_pEnv, r, 1);
  EXPECT_EQ(r.errcode, "0");
  EXPECT_EQ(r.cerdata, Base64Encode(kCert, sizeof kCert));
  EXPECT_EQ(Calls(m_app, "SKF_OpenApplication"), std::vector<std::string>{"SKF_OpenApplication D1 moranvel -> A1"});
  EXPECT_EQ(Calls(m_app, "SKF_OpenContainer"), std::vector<std::string>{"SKF_OpenContainer A1 LAB_USERCERT -> C1"});
  EXPECT_EQ(Calls(m_app, "SKF_ExportCertificate").front().substr(0, 27), "SKF_ExportCertificate C1 1 ");
}

TEST_F(OperationsTest, UnknownManufacturerIsServedByTheDefaultLibrary) {
  m_app.AddDevice("key1", fakes::MakeDevInfo("Acme Keys", "S1"));
  m_app.SetCertificate(TRUE, kCert, sizeof kCert);
  CRequestRecord r = Request("getcer");
  r.manufac = "ACME KEYS";
  DoGetCer(*m_pEnv, r, 1);
  EXPECT_EQ(r.errcode, "0");
}

TEST_F(OperationsTest, GetSigSignsWithTheGivenOrTheDefaultPin) {
  struct Case {
    const char* pincode;
    const char* pinSent;
    const char* defaultPin;
  };
  const std::string long60(60, '7');
  const Case cases[] = {
      {"", "20486197", "20486197"},        // empty: the default PIN setting
      {"", "55556666", "55556666"},        // ... whatever the setting says
      {"12345678", "12345678", "20486197"},
      {long60.c_str(), nullptr, "20486197"},  // cut to its first 49 characters
  };
  for (const Case& c : cases) {
    SetUp();
    CDeviceConfig config = m_pEnv->Config();
    config.strDefaultPin = c.defaultPin;
    UseConfig(config);
    std::string pinSent = c.pinSent ? c.pinSent : std::string(49, '7');
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    m_app.SetUserPin(pinSent.c_str(), 6, 6);
    CRequestRecord r = Request("getsig", c.pincode);
    DoGetSig(*m_pEnv, r);
    EXPECT_EQ(r.errcode, "0") << c.pincode;
    EXPECT_EQ(r.pinrtry, "6");
    EXPECT_EQ(r.signdst.size(), 96u);
    EXPECT_EQ(Calls(m_app, "SKF_VerifyPIN"), std::vector<std::string>{"SKF_VerifyPIN A1 1 " + pinSent});
    TearDown();
  }
}

TEST_F(OperationsTest, AWrongPinCostsOneAttemptAndKeepsSigndst) {
  m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  m_app.SetUserPin("12345678", 6, 6);
  CRequestRecord r = Request("getsig", "00000000");
  DoGetSig(*m_pEnv, r);
  EXPECT_EQ(r.errcode, "0x0a000024");
  EXPECT_EQ(r.pinrtry, "5");
  EXPECT_EQ(r.signdst, "request-signdst");
  EXPECT_EQ(Calls(m_app, "SKF_VerifyPIN").size(), 1u);
  EXPECT_TRUE(Calls(m_app, "SKF_ExportPublicKey").empty());
  EXPECT_EQ(m_app.RetriesLeft(), 5u);
}

// A failure after the PIN step keeps the retry count that the PIN check left.
TEST_F(OperationsTest, GetSigFailureAfterThePinKeepsItsRetryCount) {
  for (const char* function : {"SKF_ExportPublicKey", "SKF_DigestInit", "SKF_Digest", "SKF_ECCSignData"}) {
    SetUp();
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    m_app.SetUserPin("12345678", 6, 4);
    m_app.SetResult(function, SAR_HASHERR);
    CRequestRecord r = Request("getsig", "12345678");
    DoGetSig(*m_pEnv, r);
    EXPECT_EQ(r.errcode, "0x0a000014") << function;
    EXPECT_EQ(r.pinrtry, "6") << function;
    EXPECT_EQ(r.signdst, "request-signdst") << function;
    TearDown();
  }
}

// A library that hashes without Z is mended by a second signature of the
// standard digest; one that only signs wrongly gets SAR_FAIL and no signdst.
// OpenSSL judges every signdst that leaves.
TEST_F(OperationsTest, GetSigAnswersOnlyWithASignatureThatVerifies) {
  struct Case {
    int nDigestMode;
    ULONG ulWrongSignatures;
    const char* errcode;
  };
  const Case cases[] = {
      {TESTSKF_DIGEST_WITH_Z, 0, "0"},
      {TESTSKF_DIGEST_WITHOUT_Z, 0, "0"},
      {TESTSKF_DIGEST_WITHOUT_Z, TESTSKF_ALWAYS, "0x0a000001"},
  };
  for (const Case& c : cases) {
    SetUp();
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    m_app.SetUserPin("12345678", 6, 4);
    m_app.SetDigestMode(c.nDigestMode);
    m_app.SetWrongSignatures(c.ulWrongSignatures);
    CRequestRecord r = Request("getsig", "12345678");
    DoGetSig(*m_pEnv, r);
    EXPECT_EQ(r.errcode, c.errcode) << c.nDigestMode;
    EXPECT_EQ(r.pinrtry, "6");
    if (r.errcode == "0") {
      EXPECT_TRUE(test::VerifySm2SignatureByPoint(m_app.SigningPoint(), r.signdst, r.signsrc));
    } else {
      EXPECT_EQ(r.signdst, "request-signdst");
    }
    EXPECT_EQ(Calls(m_app, "SKF_VerifyPIN").size(), 1u);
    TearDown();
  }
}

// Every hash handle is closed: after 2,000 signatures, on success and on the
// failure paths that follow an open hash, none stays open in the library.
TEST_F(OperationsTest, GetSigLeavesNoHashHandleOpen) {
  m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  for (int i = 0; i < 2000; ++i) {
    if (i % 4 == 1) m_app.PushResult("SKF_Digest", SAR_HASHERR);
    if (i % 4 == 2) m_app.PushResult("SKF_ECCSignData", SAR_USER_NOT_LOGGED_IN);
    CRequestRecord r = Request("getsig");
    DoGetSig(*m_pEnv, r);
    ASSERT_EQ(r.errcode, i % 4 == 1 ? "0x0a000014" : i % 4 == 2 ? "0x0a00002d" : "0") << i;
    if (i % 100 == 0) m_app.ClearCalls();
  }
  EXPECT_EQ(m_app.OpenHashCount(), 0u);
  EXPECT_EQ(Calls(m_app, "SKF_CloseHandle").size(), Calls(m_app, "SKF_DigestInit").size());
}

TEST_F(OperationsTest, VerifyPresentsThePincodeEvenWhenEmpty) {
  struct Case {
    const char* pincode;
    const char* errcode;
    const char* pinrtry;
    const char* sent;
  };
  const Case cases[] = {
      {"12345678", "0", "6", "SKF_VerifyPIN A1 1 12345678"},
      {"", "0x0a000024", "2", "SKF_VerifyPIN A1 1 "},           // not the default PIN
      {"87654321", "0x0a000024", "2", "SKF_VerifyPIN A1 1 87654321"},
  };
  for (const Case& c : cases) {
    SetUp();
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    m_app.SetUserPin("12345678", 6, 3);
    CRequestRecord r = Request("verify", c.pincode);
    DoVerify(*m_pEnv, r);
    EXPECT_EQ(r.errcode, c.errcode) << c.pincode;
    EXPECT_EQ(r.pinrtry, c.pinrtry) << c.pincode;
    EXPECT_EQ(Calls(m_app, "SKF_VerifyPIN"), std::vector<std::string>{c.sent});
    EXPECT_TRUE(Calls(m_app, "SKF_OpenContainer").empty()) << "verify needs no container";
    TearDown();
  }
}

TEST_F(OperationsTest, VerifyLocksAfterTheRetriesRunOut) {
  m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  m_app.SetUserPin("12345678", 2, 2);
  const char* expected[][2] = {{"0x0a000024", "1"}, {"0x0a000025", "0"}, {"0x0a000025", "0"}};
  const char* pins[] = {"1", "2", "12345678"};
  for (int i = 0; i < 3; ++i) {
    CRequestRecord r = Request("verify", pins[i]);
    DoVerify(*m_pEnv, r);
    EXPECT_EQ(r.errcode, expected[i][0]) << i;
    EXPECT_EQ(r.pinrtry, expected[i][1]) << i;
  }
}

TEST_F(OperationsTest, UsbKeyListsTheThreeLibrariesInOrder) {
  m_app.AddDevice("a1", fakes::MakeDevInfo("HSIC", "A1"));
  m_app.AddDevice("a2", fakes::MakeDevInfo("HSIC", "A2"), SAR_DEVICE_REMOVED);  // refuses the connection
  m_app.AddDevice("a3", fakes::MakeDevInfo("HSIC", "A3"));
  m_smart.AddDevice("b1", fakes::MakeDevInfo("SMartKey", "B1"));
  m_smart.AddDevice("b2", fakes::MakeDevInfo("SMartKey", "B2"), 0, SAR_FAIL);  // no record
  m_feitian.AddDevice("c1", fakes::MakeDevInfo("Feitian Technologies Co., Ltd.", "C1"));
  CRequestRecord r = Request("usbkey", "12345678");
  r.manufac = "SMartKey";  // request fields change nothing
  DoUsbKey(*m_pEnv, r);
  EXPECT_EQ(r.errcode, "0");
  std::vector<std::string> serials;
  for (const CDeviceEntry& d : r.devices) serials.push_back(d.serialnumber);
  EXPECT_EQ(serials, (std::vector<std::string>{"A1", "A3", "B1", "C1"}));
  EXPECT_TRUE(Calls(m_app, "SKF_VerifyPIN").empty());
}

// The four texts of each device record, bytes unchanged: up to the first NUL,
// or the whole width when the text fills it.
TEST_F(OperationsTest, UsbKeyTakesEachTextUpToItsNulOrItsWidth) {
  m_app.AddDevice("a1", fakes::MakeDevInfo("HSIC", std::string(32, '9'), "CA \"one\"\xC4\xE4",
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
  m_app.AddDevice("a2", fakes::MakeDevInfo(std::string(64, 'M'), "S\x01", std::string(64, 'I'), ""));
  CRequestRecord r = Request("usbkey");
  DoUsbKey(*m_pEnv, r);
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_EQ(r.devices[0].manufacturer, "HSIC");
  EXPECT_EQ(r.devices[0].serialnumber, std::string(32, '9'));
  EXPECT_EQ(r.devices[0].issuer, "CA \"one\"\xC4\xE4");
  EXPECT_EQ(r.devices[0].label, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(r.devices[1].manufacturer, std::string(64, 'M'));
  EXPECT_EQ(r.devices[1].serialnumber, "S\x01");
  EXPECT_EQ(r.devices[1].issuer, std::string(64, 'I'));
  EXPECT_EQ(r.devices[1].label, "");
}

TEST_F(OperationsTest, UsbKeyWithMissingLibrariesOrNoKeys) {
  m_smart.AddDevice("b1", fakes::MakeDevInfo("SMartKey", "B1"));
  m_smart.AddDevice("b2", fakes::MakeDevInfo("SMartKey", "B2"));
  CDeviceConfig config = m_pEnv->Config();
  config.strSkfAppFile = "/nonexistent/" + fakes::LibFile("SKF_APP");
  config.strMrvcaCspFile = "missing.so";
  UseConfig(config);
  CRequestRecord r = Request("usbkey");
  DoUsbKey(*m_pEnv, r);
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_EQ(r.devices[0].serialnumber, "B1");
  EXPECT_EQ(r.devices[1].serialnumber, "B2");

  m_smart.Reset();
  m_smart.SetResult("SKF_EnumDev", SAR_FAIL);
  CRequestRecord empty = Request("usbkey");
  DoUsbKey(*m_pEnv, empty);
  EXPECT_EQ(empty.errcode, "0");
  EXPECT_TRUE(empty.devices.empty());
}

// An exception from the library leaves the operation after its device object
// has closed the container, the application and the device.
TEST_F(OperationsTest, AnExceptionLeavesNothingOpen) {
  for (const char* function : {"SKF_ExportCertificate", "SKF_VerifyPIN", "SKF_ECCSignData", "SKF_GetDevInfo"}) {
    SetUp();
    m_app.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    m_app.SetCertificate(TRUE, kCert, sizeof kCert);
    m_app.ThrowOnNextCall(function);
    CRequestRecord r = Request(std::string(function) == "SKF_ExportCertificate" ? "getcer" : "getsig");
    if (std::string(function) == "SKF_GetDevInfo") r.funname = "usbkey";
    EXPECT_THROW(r.funname == "getcer" ? DoGetCer(*m_pEnv, r, 1) : r.funname == "usbkey" ? DoUsbKey(*m_pEnv, r) : DoGetSig(*m_pEnv, r),
                 std::runtime_error)
        << function;
    EXPECT_EQ(m_app.OpenHandleCount(), 0u) << function;
    TearDown();
  }
}

}  // namespace
}  // namespace qal
