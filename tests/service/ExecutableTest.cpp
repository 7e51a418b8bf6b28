// The real qalservice executable, copied into a temporary folder with a
// config.ini of its own (tests/service/ExecutableFixture.h): console mode
// over HTTP on loopback, its command-line words, its settings, the start
// that fails on a port another program holds, and what stays in its memory.
// What only POSIX has (systemd mode, signals, mode bits, other users) is in
// posix/ExecutablePosixTest.cpp.
#include <event2/util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/Version.h"
#include "common/ChannelCipher.h"
#include "tests/fakes/ProcessStats.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/ReservedPort.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/service/ExecutableFixture.h"
#include "tests/service/SocketEventWords.h"

namespace qal {
namespace {

TEST_F(ExecutableTest, ConsoleModeServesAndStopsOnRequest) {
  WriteConfig();
  std::unique_ptr<test::CTestChild> child = Start({"/console"});
  uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();

  std::string reply = HttpGet(nPort, "/cer");
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n") << reply;
  size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << reply;
  std::string line = reply.substr(body + 4);
  EXPECT_EQ(line.rfind("callback({message:\"", 0), 0u) << line;
  EXPECT_NE(line.find("\"});"), std::string::npos) << line;

  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1)) << Stderr();
  // Each state change is shown once, in order.
  std::string err = Stderr();
  size_t at = 0;
  // The port is bound before the running state is reported; every line,
  // the first debug line too, names the service (scripts look for them so).
  for (const char* psz : {"qalservice: status START_PENDING", "\nqalservice: listening on 127.0.0.1:",
                          "qalservice: event 105", "qalservice: status RUNNING", "qalservice: status STOP_PENDING",
                          "qalservice: event 108", "qalservice: status STOPPED"}) {
    size_t found = err.find(psz, at);
    ASSERT_NE(found, std::string::npos) << psz << "\n" << err;
    EXPECT_EQ(err.find(psz, found + 1), std::string::npos) << psz << " shown twice\n" << err;
    at = found;
  }
}

// [security] origins from config.ini replaces the default list: the named
// site is served, a page of this machine is refused, a refusal is warned of
// once per origin, and an entry that does not parse is reported at start.
TEST_F(ExecutableTest, OriginsComeFromConfigIni) {
  WriteConfig(0, "[security]\norigins = https://App.Example.com, ftp:/x\n");
  std::unique_ptr<test::CTestChild> child = Start({"/console"});
  uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();

  const std::string command = "/cer?data=" + EncipherReply(R"({"funname":"customstr"})");
  auto reply = [&](const std::string& strHeaders) {
    std::string http = HttpGet(nPort, command, strHeaders);
    size_t begin = http.find("message:\"");
    if (begin == std::string::npos) return http;
    begin += 9;
    return DecipherText(http.substr(begin, http.find('"', begin) - begin), MakeChannelKeys()[0]);
  };
  EXPECT_EQ(reply("Referer: https://app.example.com/sign.html\r\n").size(), 6672u);  // the customstr text
  EXPECT_EQ(reply(""), "origin not allowed");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reply("Referer: http://127.0.0.1:8080/page.html\r\n"), "origin not allowed");
  }

  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
  const std::string err = Stderr();
  EXPECT_NE(err.find("event 110 warning: [security] origins in config.ini: \"ftp:/x\" is not an origin"),
            std::string::npos) << err;
  EXPECT_NE(err.find("event 109 warning: request from no origin refused"), std::string::npos) << err;
  const std::string refused =
      "event 109 warning: request from origin http://127.0.0.1:8080 refused; add it to [security] origins in "
      "config.ini to allow it (request refused)";
  const size_t first = err.find(refused);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(refused, first + 1), std::string::npos) << "warned twice within a minute:\n" << err;
  EXPECT_EQ(err.find("data="), std::string::npos) << err;
}

// The system's words for a port that another socket holds, as libevent gives them.
std::string InUse() { return evutil_socket_error_to_string(test::AddressInUseError()); }

// A port that another program holds fails the start: the service is never
// reported running, exits with its usual 1, and says where, why and, as far
// as the system tells, who holds the port (here this test).
TEST_F(ExecutableTest, TakenPortFailsTheStartAndNamesItsHolder) {
  uint16_t nPort = 0;
  test::CTestSocket taken = test::CTestSocket::Listen("127.0.0.1", nPort);
  ASSERT_TRUE(taken.Valid());
  WriteConfig(nPort);
  std::unique_ptr<test::CTestChild> child = Start({"/console"});
  EXPECT_EQ(child->WaitExitCode(kStartBound), std::optional<int>(1)) << Stderr();
  std::string err = Stderr();
  EXPECT_EQ(err.find("status RUNNING"), std::string::npos) << err;
  EXPECT_NE(err.find("event 104"), std::string::npos) << err;
  EXPECT_NE(err.find("status STOPPED"), std::string::npos) << err;
  EXPECT_EQ(err.find("event 108"), std::string::npos) << err;
  EXPECT_EQ(err.find("listening on"), std::string::npos) << err;
  // Where and why, in the system's words, and who.
  const std::string reason = "event 112 error: 127.0.0.1:" + std::to_string(nPort) + ": " + InUse();
  const size_t at = err.find(reason);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string event = err.substr(at, err.find('\n', at) - at);
  for (const std::string& words : test::HolderWordsForThisProcess()) {
    EXPECT_NE(event.find(words), std::string::npos) << words << " in: " << event;
  }
}

// By default the service holds its port on both loopback addresses, so
// that no other program can take either (a browser reaches "localhost" on
// both): a program that holds the port on one of them fails the start, and
// the event names the address. An address this machine lacks is left out
// with a warning (as ::1 without IPv6).
TEST_F(ExecutableTest, HoldsThePortOnEveryAddressOrDoesNotStart) {
  struct Case {
    const char* pszName;
    const char* pszSquatter;  // where another program listens first; null: nowhere
    const char* pszHost;      // [setting] host; null: the default
    bool bStarts;
    std::string strEvent;  // the entry expected, after "event "
  };
  const std::string unavailable = evutil_socket_error_to_string(test::AddressUnavailableError());
  const Case cases[] = {
      {"squatter on ::1", "::1", nullptr, false, "112 error: [::1]:PORT: " + InUse()},
      {"squatter on 127.0.0.1", "127.0.0.1", nullptr, false, "112 error: 127.0.0.1:PORT: " + InUse()},
      {"no squatter", nullptr, nullptr, true, "105"},
      {"an address this machine lacks", nullptr, "127.0.0.1, [::1], 192.0.2.1", true,
       "113 warning: 192.0.2.1:PORT: " + unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::filesystem::remove(m_dir.File("stderr.txt"));
    uint16_t nPort = 0;
    test::CTestSocket squatter;
    if (c.pszSquatter != nullptr) {
      squatter = test::CTestSocket::Listen(c.pszSquatter, nPort);
      ASSERT_TRUE(squatter.Valid());
    }
    m_dir.Write("config.ini", "[setting]\nport=" + std::to_string(nPort) + "\n" +
                                  (c.pszHost ? "host=" + std::string(c.pszHost) + "\n" : std::string()));
    std::unique_ptr<test::CTestChild> child = Start({"/console"});
    if (c.bStarts) {
      nPort = WaitListening(*child);
      ASSERT_NE(nPort, 0) << Stderr();
      for (const char* pszAddress : {"127.0.0.1", "::1"}) {
        EXPECT_TRUE(test::CanConnect(pszAddress, nPort)) << pszAddress;
      }
      child->RequestStop();
    }
    EXPECT_EQ(child->WaitExitCode(kStartBound), std::optional<int>(1)) << Stderr();
    std::string event = "event " + c.strEvent;
    if (size_t at = event.find("PORT"); at != std::string::npos) event.replace(at, 4, std::to_string(nPort));
    const std::string err = Stderr();
    const size_t at = err.find(event);
    EXPECT_NE(at, std::string::npos) << event << "\n" << err;
    if (c.pszSquatter != nullptr && at != std::string::npos) {
      const std::string line = err.substr(at, err.find('\n', at) - at);
      for (const std::string& words : test::HolderWordsForThisProcess()) {
        EXPECT_NE(line.find(words), std::string::npos) << words << " in: " << line;
      }
    }
    EXPECT_EQ(err.find("status RUNNING") != std::string::npos, c.bStarts) << err;
  }
}

// The build's one version (CMake's project version) is what the executable
// prints for --version and at the head of /diagnose, and what the page
// client's package.json and its lock file carry.
// "major.minor.patch", each part one or more digits.
bool IsThreePartVersion(const std::string& strVersion) {
  int nParts = 0;
  size_t nDigits = 0;
  for (char c : strVersion) {
    if (c >= '0' && c <= '9') {
      ++nDigits;
    } else if (c == '.' && nDigits > 0 && nParts < 2) {
      ++nParts;
      nDigits = 0;
    } else {
      return false;
    }
  }
  return nParts == 2 && nDigits > 0;
}

// What the line ends with on this platform's standard output.
std::string WithoutCarriageReturns(std::string strText) {
  strText.erase(std::remove(strText.begin(), strText.end(), '\r'), strText.end());
  return strText;
}

TEST_F(ExecutableTest, VersionAndDiagnoseNameTheBuildsVersion) {
  const std::string version = kProjectVersion;
  ASSERT_TRUE(IsThreePartVersion(version)) << version;
  const test::CCommandResult shown = test::RunProgram(Exe(), {"--version"});
  EXPECT_EQ(shown.m_nExit, 0);
  EXPECT_EQ(WithoutCarriageReturns(shown.m_strOutput), "qalservice " + version + "\n");
  EXPECT_EQ(test::RunProgram(Exe(), {"/diagnose"}).m_strOutput.rfind("qalservice " + version + ": ", 0), 0u);
}

// The page client's package.json and its lock file carry the same version.
TEST_F(ExecutableTest, ClientPackageCarriesTheBuildsVersion) {
  const std::string version = kProjectVersion;
  for (const char* pszFile : {"/client/package.json", "/client/package-lock.json"}) {
    const Json::Value json = test::ParseJson(ReadFileText(std::string(QAL_SOURCE_DIR) + pszFile));
    EXPECT_EQ(json["version"].asString(), version) << pszFile;
  }
  EXPECT_EQ(test::ParseJson(ReadFileText(std::string(QAL_SOURCE_DIR) + "/client/package-lock.json"))["packages"][""]
                ["version"].asString(),
            version);
}

// "/diagnose" says who holds the configured port: nobody, another program
// (which answers, but not as the service), or the service itself.
TEST_F(ExecutableTest, DiagnoseTellsWhoHoldsThePort) {
  auto portLine = [&](uint16_t nPort) {
    WriteConfig(nPort);
    const std::string out = WithoutCarriageReturns(test::RunProgram(Exe(), {"/diagnose"}).m_strOutput);
    const size_t begin = out.find("\nport: ");
    return begin == std::string::npos ? out : out.substr(begin + 1, out.find('\n', begin + 1) - begin - 1);
  };
  const std::string where = "port: 127.0.0.1:";

  test::CReservedPort unused;  // bound, not listening
  ASSERT_NE(unused.Port(), 0);
  EXPECT_EQ(portLine(unused.Port()), where + std::to_string(unused.Port()) +
                                         ", free: nothing listens there; the service is not running");

  uint16_t nOther = 0;
  test::CTestSocket other = test::CTestSocket::Listen("127.0.0.1", nOther);
  ASSERT_TRUE(other.Valid());
  std::thread answer([&] {
    test::CTestSocket conn = other.Accept(static_cast<int>(std::chrono::milliseconds(kStartBound).count()));
    bool bClosed = false;
    (void)conn.ReceiveAll(1000, bClosed);  // the request; the client waits for the reply
    conn.SendAll("HTTP/1.0 200 OK\r\nServer: something else\r\n\r\n");
  });
  EXPECT_EQ(portLine(nOther).rfind(where + std::to_string(nOther) + ", HELD BY ANOTHER PROGRAM: ", 0), 0u);
  answer.join();

  WriteConfig(0);
  std::unique_ptr<test::CTestChild> service = Start({"/console"});
  const uint16_t nPort = WaitListening(*service);
  ASSERT_NE(nPort, 0) << Stderr();
  EXPECT_EQ(portLine(nPort), where + std::to_string(nPort) + ", listening: the service answers there");
  service->RequestStop();
  EXPECT_EQ(service->WaitExitCode(), std::optional<int>(1));
}

// "--help", "-h" and "/?" name every command-line word and exit 0.
TEST_F(ExecutableTest, HelpNamesTheCommandLineWords) {
  for (const char* pszArg : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(pszArg);
    const test::CCommandResult help = test::RunProgram(Exe(), {pszArg});
    EXPECT_EQ(help.m_nExit, 0);
    for (const char* pszWord : {"/console", "/install", "/uninstall", "/diagnose", "--version"}) {
      EXPECT_NE(help.m_strOutput.find(pszWord), std::string::npos) << pszWord << " in:\n" << help.m_strOutput;
    }
  }
}

#ifdef QAL_WITH_SOFTTOKEN
// Once a request has been answered, nothing of its PIN or of its enciphered
// text (which deciphers with the clock's key) is left in the service's
// memory: every copy was wiped, libevent's own included.
TEST_F(ExecutableTest, NoPinOrRequestTextStaysInMemory) {
  CopyVendorLibrary("SKF_APP");
  test::InitToken(m_dir.File("SKF_APP.tokens"), "SVC0001", {"--pin", "13572468"});
  WriteConfig(0);
  std::unique_ptr<test::CTestChild> child = Start({"/console"}, {{"QAL_SOFTTOKEN_DIR", NativeFile("SKF_APP.tokens")}});
  const uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();
  // A PIN no other text in the process holds: this run's own digits.
  const std::string pin = "Q" + std::to_string(child->Id()) + "x" + std::to_string(nPort) + "P";
  struct Case {
    const char* pszName;
    bool bPost;
    std::string command;
  };
  const Case cases[] = {
      {"verify by GET", false, R"({"funname":"verify","manufac":"HSIC","sserial":"SVC0001","pincode":")" + pin + R"("})"},
      {"getsig by POST", true,
       R"({"funname":"getsig","manufac":"HSIC","sserial":"SVC0001","pincode":")" + pin + R"(","signsrc":"x"})"},
      // The parser's frames for 150 levels reach far deeper into the stack than for a flat command.
      {"verify with the PIN nested deep", false,
       R"({"funname":"verify","manufac":"HSIC","sserial":"SVC0001","pincode":")" + pin + R"(","x":)" +
           std::string(150, '[') + "\"" + pin + "\"" + std::string(150, ']') + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string data = EncipherReply(c.command);
    const std::string request = c.bPost ? test::PostRequest("/cer", "data=" + data) : test::GetRequest("/cer?data=" + data);
    const std::string body = test::SendRawRequest(nPort, request).strBody;
    ASSERT_NE(body.find("message:\""), std::string::npos) << body;
    EXPECT_EQ(test::CountInProcessMemory(child->Id(), pin), 0) << "the PIN";
    EXPECT_EQ(test::CountInProcessMemory(child->Id(), data.substr(16, 32)), 0) << "the enciphered request";
  }
  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
}

// The device settings come from the same config.ini: a "getsig" without a PIN
// signs with [device] defaultpin when that is the token's PIN, and fails with
// the built-in default otherwise. The software token stands in for SKF_APP.
TEST_F(ExecutableTest, DeviceSettingsComeFromConfigIni) {
  struct Case {
    const char* pszName;
    const char* pszDeviceSection;
    bool bSigns;
  };
  const Case cases[] = {
      {"defaultpin is the token's PIN", "[device]\ndefaultpin=13572468\n", true},
      {"no device section", "", false},
  };
  CopyVendorLibrary("SKF_APP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::filesystem::remove_all(m_dir.File("SKF_APP.tokens"));
    test::InitToken(m_dir.File("SKF_APP.tokens"), "SVC0001", {"--pin", "13572468"});
    std::filesystem::remove(m_dir.File("stderr.txt"));  // the last run's "listening on" line
    WriteConfig(0, c.pszDeviceSection);
    std::unique_ptr<test::CTestChild> child =
        Start({"/console"}, {{"QAL_SOFTTOKEN_DIR", NativeFile("SKF_APP.tokens")}});
    uint16_t nPort = WaitListening(*child);
    ASSERT_NE(nPort, 0) << Stderr();

    std::string data = EncipherReply(
        R"({"funname":"getsig","manufac":"HSIC","sserial":"SVC0001","pincode":"","signsrc":"hello"})");
    std::string reply = HttpGet(nPort, "/cer?data=" + data);
    size_t begin = reply.find("message:\"");
    ASSERT_NE(begin, std::string::npos) << reply;
    begin += 9;
    std::string json = DecipherRequest(reply.substr(begin, reply.find('"', begin) - begin));
    EXPECT_EQ(json.find("\"errcode\" : \"0\"") != std::string::npos, c.bSigns) << json;
    EXPECT_EQ(json.find("\"signdst\" : \"M") != std::string::npos, c.bSigns) << json;

    child->RequestStop();
    EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
    // The console's line for the request names the page, the command, the
    // key and the outcome, and neither the PIN nor the text nor the signature.
    const std::string err = Stderr();
    const std::string line = std::string("from http://127.0.0.1:8080: getsig SVC0001 -> ") +
                             (c.bSigns ? "0 in " : "0x0a000024 in ");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find("13572468"), std::string::npos) << err;
    EXPECT_EQ(err.find("hello"), std::string::npos) << err;
    EXPECT_EQ(err.find(json.substr(json.find("signdst") + 12, 20)), std::string::npos) << err;
  }
}

// "/diagnose" prints its report on standard output and exits 0 once a usable
// key is there, 1 before; it presents no PIN (the retries stay as they were).
TEST_F(ExecutableTest, DiagnoseReportsTheKeysAndTellsByItsExitCode) {
  CopyVendorLibrary("SKF_APP");
  const std::string strStore = NativeFile("SKF_APP.tokens");
  const test::CScopedEnv store("QAL_SOFTTOKEN_DIR", strStore);
  test::CCommandResult before = test::RunProgram(Exe(), {"/DIAGNOSE"});
  EXPECT_EQ(before.m_nExit, 1);
  EXPECT_NE(before.m_strOutput.find("0 usable keys of 0 found."), std::string::npos) << before.m_strOutput;

  test::InitToken(strStore, "DIAG0001", {"--retries", "5"});
  test::CCommandResult after = test::RunProgram(Exe(), {"/DIAGNOSE"});
  EXPECT_EQ(after.m_nExit, 0);
  for (const char* szLine : {"serial number:            DIAG0001", "certificate subject:      CN=QAL SoftToken DIAG0001",
                             "PIN retries left:         5 of 5", "usable:                   yes",
                             "1 usable key of 1 found."}) {
    EXPECT_NE(after.m_strOutput.find(szLine), std::string::npos) << szLine << " in:\n" << after.m_strOutput;
  }
  const test::CCommandResult show = test::RunSoftTokenCommand({"--store", strStore, "show", "--serial", "DIAG0001"});
  ASSERT_EQ(show.m_nExit, 0) << show.m_strOutput;
  EXPECT_NE(show.m_strOutput.find("retries left: 5"), std::string::npos) << show.m_strOutput;
}
#endif

}  // namespace
}  // namespace qal
