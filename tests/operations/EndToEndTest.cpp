// The whole road of a request: an enciphered command over a real loopback
// HTTP connection to a running CWebServer, the dispatcher, the operation,
// CGmDevice, and the software token library loaded by file name under the
// vendors' names; then back through the reply writer, the cipher and the
// JSONP line. OpenSSL judges the signatures.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <memory>

#include "base/IniFile.h"
#include "common/ChannelCipher.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "http/CWebServer.h"
#include "operations/KeyCommands.h"
#include "platform/ILibraryLoader.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"

namespace qal {
namespace {

namespace fs = std::filesystem;
using test::CFixedClock;

const char kKey[] = "12221630";  // the channel key of the fixed clock below

struct SReply {
  std::string strCallback;
  std::string strText;  // deciphered
  Json::Value root;     // parsed, for key commands
};

// The command as JSON text with its string bytes as they stand (jsoncpp's
// writers would re-encode bytes that are not UTF-8).
std::string CommandText(const Json::Value& command) {
  std::string out = "{";
  for (const std::string& name : command.getMemberNames()) {
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":\"";
    for (char c : command[name].asString()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "}";
}

// Three copies of the software token under the vendors' file names, each with
// its own store beside it, and a server on a free loopback port.
class EndToEndTest : public ::testing::Test {
 protected:
  test::CScratchDir m_dir;
  test::CScopedEnv m_noStoreEnv{"QAL_SOFTTOKEN_DIR", std::nullopt};  // each store lies beside its library
  CFixedClock m_clock{2026, 12, 22, 16, 35, 0};
  std::unique_ptr<CWebServer> m_pServer;
  CDeviceConfig m_config;

  void SetUp() override {
    for (const char* vendor : {"SKF_APP", "SmartCTCAPIHID", "MRVCACsp11_3000GM"}) CopyLibrary(vendor);
    CDeviceConfig config;
    config.strSkfAppFile = Lib("SKF_APP");
    config.strSmartCtcApiHidFile = Lib("SmartCTCAPIHID");
    config.strMrvcaCspFile = Lib("MRVCACsp11_3000GM");
    Serve(config);
  }
  void TearDown() override { m_pServer->Stop(); }

  // (Re)starts the server over a device environment of these settings.
  void Serve(const CDeviceConfig& config) {
    if (m_pServer) m_pServer->Stop();
    m_config = config;
    auto pEnv = std::make_shared<CDeviceEnv>(config, SystemLibraryLoader(), m_dir.Path() + "/");
    m_pServer = std::make_unique<CWebServer>("127.0.0.1", 0, KeyCommands(pEnv), m_clock);
    ASSERT_TRUE(m_pServer->Start());
  }

  std::string Lib(const std::string& vendor) const { return m_dir / (vendor + kSharedLibrarySuffix); }
  void CopyLibrary(const std::string& vendor) {
    std::string strError;
    test::CopySoftTokenLibrary(Lib(vendor), strError);
    ASSERT_EQ(strError, "");
  }
  std::string Store(const std::string& vendor) const { return m_dir / (vendor + ".tokens"); }

  void Token(const std::string& vendor, const std::string& serial, const std::string& manufacturer,
             const std::string& pin = "11112222", const std::string& retries = "3") {
    test::InitToken(Store(vendor), serial,
                    {"--manufacturer", manufacturer, "--pin", pin, "--retries", retries, "--label", "L-" + serial});
  }

  std::string Tool(const std::string& vendor, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--store", Store(vendor)};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunSoftTokenCommand(all).m_strOutput;
  }

  // Sends the command enciphered under the current window and deciphers the JSONP line.
  SReply Call(const Json::Value& command) {
    std::string json = CommandText(command);
    test::CHttpReply http = test::SendRawRequest(m_pServer->GetBoundPort(),
                                                 test::GetRequest("/cer?data=" + EncipherText(json, kKey)), 20000);
    SReply reply;
    std::string hex;
    const bool bLine = test::SplitJsonp(http.strBody, reply.strCallback, hex);
    EXPECT_TRUE(bLine) << http.strBody;
    if (!bLine) return reply;
    reply.strText = DecipherText(hex, kKey);
    Json::Reader().parse(reply.strText, reply.root);
    return reply;
  }

  static Json::Value Command(const char* funname, const std::string& manufac = "HSIC",
                             const std::string& sserial = "E2E-1") {
    Json::Value c;
    c["funname"] = funname;
    c["manufac"] = manufac;
    c["sserial"] = sserial;
    return c;
  }
};

TEST_F(EndToEndTest, UsbKeyListsTheTokensOfTheThreeLibrariesInOrder) {
  EXPECT_TRUE(Call(Command("usbkey")).root["devices"].isNull());

  Token("MRVCACsp11_3000GM", "C-1", "Feitian Technologies Co., Ltd.");
  Token("SKF_APP", "A-1", "HSIC");
  Token("SmartCTCAPIHID", "B-1", "SMartKey");
  Token("SKF_APP", "A-2", "HSIC");
  Tool("SKF_APP", {"unplug", "--serial", "A-2"});

  Json::Value command = Command("USBKEY", "SMartKey", "B-1");
  command["pincode"] = "00000000";  // request fields change nothing
  command["calback"] = "page.onKeys";
  SReply reply = Call(command);
  EXPECT_EQ(reply.strCallback, "page.onKeys");
  EXPECT_EQ(reply.root["errcode"].asString(), "0");
  const Json::Value& devs = reply.root["devices"];
  ASSERT_EQ(devs.size(), 3u) << reply.strText;
  const char* expected[][2] = {{"HSIC", "A-1"}, {"SMartKey", "B-1"}, {"Feitian Technologies Co., Ltd.", "C-1"}};
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(devs[i]["manufacturer"].asString(), expected[i][0]);
    EXPECT_EQ(devs[i]["serialnumber"].asString(), expected[i][1]);
    EXPECT_EQ(devs[i]["label"].asString(), std::string("L-") + expected[i][1]);
  }
}

TEST_F(EndToEndTest, UsbKeyWithoutLibrariesAnswersNull) {
  CDeviceConfig config;
  config.strSkfAppFile = m_dir / "missing.so";
  config.strSmartCtcApiHidFile = "also-missing.so";
  config.strMrvcaCspFile = "/nonexistent/lib.so";
  Serve(config);
  SReply reply = Call(Command("usbkey"));
  EXPECT_EQ(reply.strText, "{\n   \"VER\" : \"vudo2017\",\n   \"devices\" : null,\n   \"errcode\" : \"0\"\n}\n");
}

// getcer, then getsig: the signature verifies under the certificate's key
// with OpenSSL, over the signsrc bytes and the default signer ID.
TEST_F(EndToEndTest, SignatureVerifiesAgainstTheCertificate) {
  Token("SKF_APP", "E2E-1", "HSIC");
  SReply cer = Call(Command("getcer", "hsic", "e2e-1"));  // letter case ignored
  ASSERT_EQ(cer.root["errcode"].asString(), "0") << cer.strText;
  std::string der = test::DecodeBase64(cer.root["cerdata"].asString());
  ASSERT_GT(der.size(), 100u);

  for (std::string text : {std::string("hello key"), std::string(""), std::string("\xC4\xE4 \xE4\xB8\xAD bytes")}) {
    Json::Value command = Command("getsig");
    command["pincode"] = "11112222";
    command["signsrc"] = text;
    SReply sig = Call(command);
    ASSERT_EQ(sig.root["errcode"].asString(), "0") << sig.strText;
    EXPECT_EQ(sig.root["pinrtry"].asString(), "3");
    std::string signdst = sig.root["signdst"].asString();
    EXPECT_EQ(signdst.size(), 96u);
    EXPECT_TRUE(test::VerifySm2Signature(der, signdst, text)) << "text: " << text;
    EXPECT_FALSE(test::VerifySm2Signature(der, signdst, text + "x"));
  }
}

TEST_F(EndToEndTest, GetSigWithAnEmptyPincodeUsesTheDefaultPinSetting) {
  Token("SKF_APP", "E2E-1", "HSIC", "24681357");
  CDeviceConfig config = m_config;
  config.strDefaultPin = "24681357";
  Serve(config);
  Json::Value command = Command("getsig");
  command["signsrc"] = "abc";
  EXPECT_EQ(Call(command).root["errcode"].asString(), "0");

  config.strDefaultPin = "20486197";
  Serve(config);
  SReply refused = Call(command);
  EXPECT_EQ(refused.root["errcode"].asString(), "0x0a000024");
  EXPECT_EQ(refused.root["pinrtry"].asString(), "2");
}

// Each request costs the key at most one attempt; the retries are the key's
// own count, and after they run out even the right PIN is refused.
TEST_F(EndToEndTest, WrongPinsCountDownAndLockTheKey) {
  Token("SKF_APP", "E2E-1", "HSIC", "11112222", "3");
  struct Step {
    const char* funname;
    const char* pin;
    const char* errcode;
    const char* pinrtry;
  };
  const Step steps[] = {
      {"getsig", "99999999", "0x0a000024", "2"},
      {"verify", "", "0x0a000024", "1"},        // the empty text is presented as the PIN
      {"verify", "11112222", "0", "3"},        // the right PIN restores the count
      {"getsig", "1", "0x0a000024", "2"},
      {"verify", "2", "0x0a000024", "1"},
      {"verify", "3", "0x0a000024", "0"},      // the last attempt uses up the retries
      {"verify", "11112222", "0x0a000025", "0"},
      {"getsig", "11112222", "0x0a000025", "0"},
  };
  for (const Step& s : steps) {
    Json::Value command = Command(s.funname);
    command["pincode"] = s.pin;
    command["signdst"] = "kept";
    SReply reply = Call(command);
    EXPECT_EQ(reply.root["errcode"].asString(), s.errcode) << s.funname << " " << s.pin;
    EXPECT_EQ(reply.root["pinrtry"].asString(), s.pinrtry) << s.funname << " " << s.pin;
    if (std::string(s.funname) == "getsig") {
      EXPECT_EQ(reply.root["signdst"].asString(), "kept");
    }
  }
  EXPECT_NE(Tool("SKF_APP", {"show", "--serial", "E2E-1"}).find("retries left: 0"), std::string::npos);
}

TEST_F(EndToEndTest, KeysThatAreNotThereKeepTheRequestFields) {
  Token("SKF_APP", "E2E-1", "HSIC");
  Token("SmartCTCAPIHID", "E2E-2", "SMartKey");
  Tool("SKF_APP", {"unplug", "--serial", "E2E-1"});
  struct Case {
    const char* manufac;
    const char* sserial;
    const char* errcode;
  };
  const Case cases[] = {
      {"HSIC", "E2E-1", "0x0b000001"},       // unplugged
      {"HSIC", "E2E-2", "0x0b000001"},       // another vendor's key
      {"SMartKey", "E2E-2", "0"},
      {"Acme", "E2E-2", "0x0b000001"},       // unknown manufacturer: the default library
  };
  for (const Case& c : cases) {
    Json::Value command = Command("getcer", c.manufac, c.sserial);
    command["cerdata"] = "request's own";
    SReply reply = Call(command);
    EXPECT_EQ(reply.root["errcode"].asString(), c.errcode) << c.manufac << " " << c.sserial;
    if (std::string(c.errcode) != "0") {
      EXPECT_EQ(reply.root["cerdata"].asString(), "request's own");
    }
  }
}

TEST_F(EndToEndTest, AnUnknownManufacturerIsServedByTheDefaultLibrary) {
  Token("SKF_APP", "E2E-9", "Acme Keys Ltd.");
  SReply reply = Call(Command("getcer", "ACME KEYS LTD.", "E2E-9"));
  EXPECT_EQ(reply.root["errcode"].asString(), "0");
}

// Two further libraries and manufacturer mappings, read from config.ini
// text: "usbkey" lists the three built-in libraries, then the others in the
// file's order; each mapped manufacturer reaches its key through its library,
// also one configured in a built-in slot whose keys report their own name.
TEST_F(EndToEndTest, FurtherLibrariesAndManufacturerMappings) {
  for (const char* vendor : {"Zeta", "Acme"}) CopyLibrary(vendor);
  CIniFile ini;
  ini.Parse("[libraries]\n"
            "SKF_APP=" + Lib("SKF_APP") + "\n"
            "Zeta=" + Lib("Zeta") + "\n"
            "SmartCTCAPIHID=" + Lib("SmartCTCAPIHID") + "\n"
            "Acme=" + Lib("Acme") + "\n"
            "MRVCACsp11_3000GM=" + Lib("MRVCACsp11_3000GM") + "\n"
            "[manufacturers]\n"
            "ACME Smart Keys Co.=acme\n"
            "Zeta Keys=Zeta\n"
            "Other Vendor Ltd.=SmartCTCAPIHID\n");
  Serve(LoadDeviceConfig(ini));
  Token("Acme", "AC-1", "ACME Smart Keys Co.");
  Token("Zeta", "Z-1", "Zeta Keys");
  Token("SmartCTCAPIHID", "O-1", "Other Vendor Ltd.");
  Token("SKF_APP", "A-1", "HSIC");

  SReply list = Call(Command("usbkey"));
  const Json::Value& devs = list.root["devices"];
  ASSERT_EQ(devs.size(), 4u) << list.strText;
  const char* expected[][2] = {{"HSIC", "A-1"}, {"Other Vendor Ltd.", "O-1"}, {"Zeta Keys", "Z-1"},
                               {"ACME Smart Keys Co.", "AC-1"}};
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    EXPECT_EQ(devs[i]["manufacturer"].asString(), expected[i][0]);
    EXPECT_EQ(devs[i]["serialnumber"].asString(), expected[i][1]);
  }

  // Each key is used through the manufacturer text that "usbkey" gave, in any letter case.
  for (const auto& [manufac, serial] : {std::pair{"acme smart keys co.", "AC-1"}, std::pair{"ZETA KEYS", "Z-1"},
                                       std::pair{"Other Vendor Ltd.", "O-1"}}) {
    SCOPED_TRACE(manufac);
    SReply cer = Call(Command("getcer", manufac, serial));
    ASSERT_EQ(cer.root["errcode"].asString(), "0") << cer.strText;
    Json::Value command = Command("getsig", manufac, serial);
    command["pincode"] = "11112222";
    command["signsrc"] = "signed through a further library";
    SReply sig = Call(command);
    ASSERT_EQ(sig.root["errcode"].asString(), "0") << sig.strText;
    EXPECT_TRUE(test::VerifySm2Signature(test::DecodeBase64(cer.root["cerdata"].asString()),
                                         sig.root["signdst"].asString(), "signed through a further library"));
  }
  // An unmapped text still goes to SKF_APP, where that key is not.
  EXPECT_EQ(Call(Command("getcer", "ACME Smart Keys", "AC-1")).root["errcode"].asString(), "0x0b000001");
}

}  // namespace
}  // namespace qal
