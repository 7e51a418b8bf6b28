// The Windows build answers exactly as the Linux build does. Both real
// executables run in console mode at once, each in a folder of its own with
// the software token under the three vendors' names and copies of the same
// token files; the same requests go to both, and the replies (status line,
// headers, body) must be the same bytes. Only a "getsig" signature may differ,
// since SM2 signing is randomized: there the rest of the reply must match and
// OpenSSL must accept both signatures.
//
// Runs on Linux, with the Windows build under wine64 (scripts/test-windows.sh):
// QAL_WINDOWS_BIN names the folder of qalservice.exe and qalsofttoken.dll, and
// WINEPREFIX the wine prefix to run them in. Both folders are made in the
// prefix's drive C: (C:\qal-parity\), so that the Windows build checks the
// folders it trusts from C:\ down, wherever the prefix lies (under /tmp, wine
// would show its sticky bit as a folder that everyone can write).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/ChannelCipher.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/posix/TestChildSignal.h"

namespace qal {
namespace {

namespace fs = std::filesystem;

const char* const kVendors[] = {"SKF_APP", "SmartCTCAPIHID", "MRVCACsp11_3000GM"};
const char kPin[] = "11223344";
const char kSignText[] = "parity: the same text signed by both builds";

// One build of the service, started from a folder of its own.
struct CServiceRun {
  std::string m_strDir;
  std::unique_ptr<test::CTestChild> m_pChild;
  int m_nPort = 0;

  std::string Stderr() const { return test::ReadWholeFile(m_strDir + "/stderr.txt"); }

  // Waits for the "listening on 127.0.0.1:<port>" line; false when the
  // service ended first or took longer than 60 s (wine's first start is slow).
  bool WaitListening() {
    for (int i = 0; i < 3000; ++i) {
      m_nPort = test::ListeningPort(Stderr());
      if (m_nPort != 0) return true;
      if (m_pChild->HasExited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

class ParityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* szWindowsBin = std::getenv("QAL_WINDOWS_BIN");
    const char* szPrefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(szWindowsBin && *szWindowsBin) << "QAL_WINDOWS_BIN must name the Windows build's bin folder";
    ASSERT_TRUE(szPrefix && *szPrefix) << "WINEPREFIX must name the wine prefix";
    s_strDir = std::string(szPrefix) + "/drive_c/qal-parity";
    fs::remove_all(s_strDir);
    fs::create_directories(s_strDir);

    // One set of token files, made once by the Linux command and copied to both.
    const std::string strTokens = s_strDir + "/tokens";
    test::InitToken(strTokens + "/SKF_APP", "PARITY-HSIC", {"--pin", kPin});
    test::InitToken(strTokens + "/SKF_APP", "PARITY-DEFAULTPIN", {});
    test::InitToken(strTokens + "/SmartCTCAPIHID", "PARITY-SMART", {"--manufacturer", "SMartKey", "--pin", kPin});
    test::InitToken(strTokens + "/MRVCACsp11_3000GM", "PARITY-FT",
                    {"--manufacturer", "Feitian Technologies Co., Ltd.", "--pin", kPin, "--retries", "3"});

    s_linux.m_strDir = Prepare("linux", std::string(QAL_BIN_DIR) + "/qalservice", "qalservice",
                               std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", ".so", strTokens);
    s_windows.m_strDir = Prepare("windows", std::string(szWindowsBin) + "/qalservice.exe", "qalservice.exe",
                                 std::string(szWindowsBin) + "/qalsofttoken.dll", ".dll", strTokens);

    const std::vector<std::string> vecUnset = {"QAL_SOFTTOKEN_DIR", "INVOCATION_ID", "NOTIFY_SOCKET"};
    s_linux.m_pChild = std::make_unique<test::CTestChild>(
        s_linux.m_strDir + "/qalservice", std::vector<std::string>{"/console"}, std::map<std::string, std::string>{},
        vecUnset, s_linux.m_strDir + "/stderr.txt");
    const char* szWine = std::getenv("QAL_WINE");
    s_windows.m_pChild = std::make_unique<test::CTestChild>(
        szWine && *szWine ? szWine : "/usr/lib/wine/wine64",
        std::vector<std::string>{"C:\\qal-parity\\windows\\qalservice.exe", "/console"},
        std::map<std::string, std::string>{{"WINEDEBUG", "-all"}}, vecUnset, s_windows.m_strDir + "/stderr.txt");
    ASSERT_TRUE(s_linux.WaitListening()) << s_linux.Stderr();
    ASSERT_TRUE(s_windows.WaitListening()) << s_windows.Stderr();
  }

  static void TearDownTestSuite() {
    // Ctrl+C for both (wine turns SIGINT into the console's Ctrl+C event);
    // whatever has not ended after 15 s is killed by the child's owner.
    for (CServiceRun* pRun : {&s_linux, &s_windows}) {
      if (!pRun->m_pChild) continue;
      test::SendSignal(*pRun->m_pChild, SIGINT);
      (void)pRun->m_pChild->WaitExitCode();
      pRun->m_pChild.reset();
    }
    std::error_code ec;
    fs::remove_all(s_strDir, ec);
  }

  // A folder with the executable, config.ini on port 0, and the software
  // token under each vendor's name with its copy of the token files.
  static std::string Prepare(const std::string& strName, const std::string& strExe, const std::string& strExeName,
                             const std::string& strToken, const std::string& strSuffix, const std::string& strTokens) {
    const std::string strDir = s_strDir + "/" + strName;
    fs::create_directories(strDir);
    fs::copy_file(strExe, strDir + "/" + strExeName);
    fs::permissions(strDir + "/" + strExeName, fs::perms::owner_all);
    test::WriteWholeFile(strDir + "/config.ini", "[setting]\nport=0\nhost=127.0.0.1\n");
    for (const char* szVendor : kVendors) {
      fs::copy_file(strToken, strDir + "/" + szVendor + strSuffix);
      fs::copy(strTokens + "/" + szVendor, strDir + "/" + szVendor + ".tokens", fs::copy_options::recursive);
    }
    return strDir;
  }

  static std::string s_strDir;
  static CServiceRun s_linux;
  static CServiceRun s_windows;
};

std::string ParityTest::s_strDir;
CServiceRun ParityTest::s_linux;
CServiceRun ParityTest::s_windows;

// The whole reply as the client got it, with the Date header left out (the
// two services answer in different seconds).
std::string Comparable(const test::CHttpReply& reply) {
  std::string strText = reply.strStatusLine + "\n";
  for (const auto& [name, value] : reply.vecHeaders)
    if (name != "Date") strText += name + ": " + value + "\n";
  return strText + "\n" + reply.strBody;
}

std::string Command(const std::string& strJson) { return "/cer?data=" + EncipherText(strJson, MakeChannelKeys()[0]); }

struct CExchange {
  test::CHttpReply m_linux;
  test::CHttpReply m_windows;
  bool m_bSameWindow = true;  // both requests went out within one ten-minute window
};

// Sends strRequest to both services; the channel window is read before and
// after, since replies are enciphered under the window of the moment.
CExchange SendToBoth(const std::string& strRequest, int nLinuxPort, int nWindowsPort) {
  CExchange exchange;
  const std::string strKeyBefore = MakeChannelKeys()[0];
  exchange.m_linux = test::SendRawRequest(nLinuxPort, strRequest, 20000);
  exchange.m_windows = test::SendRawRequest(nWindowsPort, strRequest, 20000);
  exchange.m_bSameWindow = MakeChannelKeys()[0] == strKeyBefore;
  return exchange;
}

// The requests and what each checks. Stateful ones (a wrong PIN lowers the
// retry counter of that token) run in this order against both stores.
TEST_F(ParityTest, EveryReplyIsTheSameBytes) {
  const std::string strReferer = "Referer: http://127.0.0.1:8080/page.html\r\n";
  auto Get = [&](const std::string& strTarget, const std::string& strHeaders = "") {
    return "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + strHeaders + "Connection: close\r\n\r\n";
  };
  // szErrcode: the errcode a key command's reply carries, so that two builds
  // failing alike cannot pass; null for the other replies.
  const struct {
    const char* szWhat;
    std::string strRequest;
    const char* szErrcode;
  } rows[] = {
      {"usbkey lists the tokens of all three vendors", Get(Command(R"({"funname":"usbkey"})"), strReferer), "0"},
      {"getcer HSIC", Get(Command(R"({"funname":"getcer","manufac":"HSIC","sserial":"PARITY-HSIC"})"), strReferer),
       "0"},
      {"getcer SMartKey, letter case ignored",
       Get(Command(R"({"funname":"GETCER","manufac":"smartkey","sserial":"parity-smart","calback":"onCert"})"),
           strReferer),
       "0"},
      {"getcer Feitian",
       Get(Command(R"({"funname":"getcer","manufac":"Feitian Technologies Co., Ltd.","sserial":"PARITY-FT"})"),
           strReferer),
       "0"},
      {"getcer of a key that is not there",
       Get(Command(R"({"funname":"getcer","manufac":"HSIC","sserial":"NOSUCHKEY"})"), strReferer), "0x0b000001"},
      {"verify with a wrong PIN",
       Get(Command(R"({"funname":"verify","manufac":"Feitian Technologies Co., Ltd.",)"
                   R"("sserial":"PARITY-FT","pincode":"00000000"})"),
           strReferer),
       "0x0a000024"},
      {"verify with a wrong PIN again",
       Get(Command(R"({"funname":"verify","manufac":"Feitian Technologies Co., Ltd.",)"
                   R"("sserial":"PARITY-FT","pincode":"00000000"})"),
           strReferer),
       "0x0a000024"},
      {"verify with the right PIN",
       Get(Command(std::string(R"({"funname":"verify","manufac":"HSIC","sserial":"PARITY-HSIC","pincode":")") + kPin +
                   "\"}"),
           strReferer),
       "0"},
      {"getsig with a wrong PIN",
       Get(Command(R"({"funname":"getsig","manufac":"SMartKey","sserial":"PARITY-SMART","pincode":"1","signsrc":"x"})"),
           strReferer),
       "0x0a000024"},
      {"customstr", Get(Command(R"({"funname":"customstr"})"), strReferer), nullptr},
      {"an unknown command", Get(Command(R"({"funname":"nosuchcommand"})"), strReferer), nullptr},
      {"a value that is not a text", Get(Command(R"({"funname":"getcer","sserial":7})"), strReferer), nullptr},
      {"data that is not a command", Get("/cer?data=00112233445566778899AABBCCDDEEFF", strReferer), nullptr},
      {"no data", Get("/cer", strReferer), nullptr},
      {"the path in other letter case", Get("/CER?data=" + Command(R"({"funname":"usbkey"})").substr(10), strReferer),
       "0"},
      {"another path", Get("/index.html"), nullptr},
      {"a page from elsewhere", Get(Command(R"({"funname":"usbkey"})"), "Origin: http://elsewhere.example\r\n"),
       nullptr},
      {"POST", test::PostRequest("/cer", Command(R"({"funname":"usbkey"})").substr(5)), "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.szWhat);
    CExchange exchange = SendToBoth(row.strRequest, s_linux.m_nPort, s_windows.m_nPort);
    ASSERT_TRUE(exchange.m_linux.bReceived) << s_linux.Stderr();
    ASSERT_TRUE(exchange.m_windows.bReceived) << s_windows.Stderr();
    if (row.szErrcode) {
      const std::string& strBody = exchange.m_linux.strBody;
      const std::string strCallback = strBody.substr(0, strBody.find("({message:"));
      const Json::Value reply =
          test::ParseJson(test::DecipherJsonp(exchange.m_linux.strBody, test::LooksLikeJson, strCallback));
      EXPECT_EQ(reply["errcode"].asString(), row.szErrcode) << exchange.m_linux.strBody;
    }
    if (exchange.m_bSameWindow) {
      EXPECT_EQ(Comparable(exchange.m_windows), Comparable(exchange.m_linux));
    } else {
      // The window turned between the two requests: the bodies are enciphered
      // under different keys, so their deciphered texts are compared.
      EXPECT_EQ(exchange.m_windows.strStatusLine, exchange.m_linux.strStatusLine);
      auto Any = [](const std::string&) { return true; };
      EXPECT_EQ(test::DecipherJsonp(exchange.m_windows.strBody, Any),
                test::DecipherJsonp(exchange.m_linux.strBody, Any));
    }
  }
}

// getsig: everything but the signature is the same, and both signatures
// verify against the token's certificate (one token, copied to both stores,
// so one key pair). The second row takes the default PIN.
TEST_F(ParityTest, SignaturesDifferButBothVerify) {
  const struct {
    const char* szSerial;
    std::string strPin;
  } rows[] = {{"PARITY-HSIC", kPin}, {"PARITY-DEFAULTPIN", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.szSerial);
    const std::string strCer =
        std::string(R"({"funname":"getcer","manufac":"HSIC","sserial":")") + row.szSerial + "\"}";
    const std::string strSig = std::string(R"({"funname":"getsig","manufac":"HSIC","sserial":")") + row.szSerial +
                               R"(","pincode":")" + row.strPin + R"(","signsrc":")" + kSignText + "\"}";
    const test::CHttpReply cer = test::SendRawRequest(s_linux.m_nPort, test::GetRequest(Command(strCer)), 20000);
    const Json::Value cerReply = test::ParseJson(test::DecipherJsonp(cer.strBody, test::LooksLikeJson));
    const std::string strCertDer = test::DecodeBase64(cerReply["cerdata"].asString());
    ASSERT_FALSE(strCertDer.empty()) << cer.strBody;

    CExchange exchange = SendToBoth(test::GetRequest(Command(strSig)), s_linux.m_nPort, s_windows.m_nPort);
    Json::Value linuxReply = test::ParseJson(test::DecipherJsonp(exchange.m_linux.strBody, test::LooksLikeJson));
    Json::Value windowsReply = test::ParseJson(test::DecipherJsonp(exchange.m_windows.strBody, test::LooksLikeJson));
    ASSERT_EQ(linuxReply["errcode"].asString(), "0") << exchange.m_linux.strBody;
    EXPECT_TRUE(test::VerifySm2Signature(strCertDer, linuxReply["signdst"].asString(), kSignText));
    EXPECT_TRUE(test::VerifySm2Signature(strCertDer, windowsReply["signdst"].asString(), kSignText));
    EXPECT_NE(windowsReply["signdst"], linuxReply["signdst"]) << "SM2 signatures are randomized";
    linuxReply.removeMember("signdst");
    windowsReply.removeMember("signdst");
    EXPECT_EQ(windowsReply.toStyledString(), linuxReply.toStyledString());
    EXPECT_EQ(exchange.m_windows.strStatusLine, exchange.m_linux.strStatusLine);
  }
}

}  // namespace
}  // namespace qal
