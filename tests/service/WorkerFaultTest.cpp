// Vendor libraries that hang, crash, abort, stall or report huge sizes, run
// in the real service beside the software token: each fault mode of the test
// SKF library's TestSkfFaults file (tests/fakes/skf/TestSkfFaults.h) through
// the real executable, its worker processes and real loopback HTTP. The same
// table runs on Linux and, under wine, on Windows; how a crashed worker's end
// is named there comes from WorkerEnds.h.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/ChannelCipher.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/fakes/skf/TestSkfLibrary.h"
#include "tests/service/TempDir.h"
#include "tests/service/WorkerEnds.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kManagerEnv = {"INVOCATION_ID", "NOTIFY_SOCKET", "QAL_SYSTEMD_UNIT_DIR",
                                              "QAL_SYSTEMCTL"};

bool Accept(const std::string& text) { return test::LooksLikeJson(text) || text == "unknown stream"; }

// The test SKF library's fault file, where the build put it.
std::string FaultLibrary() { return fakes::TestSkfFolder() + fakes::LibFile("TestSkfFaults"); }

class WorkerFaultTest : public ::testing::Test {
 protected:
  // The service and the software token (as the manufacturer library it
  // loads by default) copied into the test's folder, and one token.
  void SetUp() override {
    std::filesystem::copy_file(test::BuildFolder(QAL_SERVICE_FOLDER) + QAL_SERVICE_FILE, Service());
    std::string strError;
    test::CopySoftTokenLibrary(m_dir.File(fakes::LibFile("SKF_APP")), strError);
    ASSERT_EQ(strError, "");
    test::InitToken(m_dir.File("SKF_APP.tokens"), "SVC0001", {"--pin", "13572468"});
  }

  std::string Service() const { return m_dir.File(QAL_SERVICE_FILE); }

  // Starts the service with the fault library beside the software token
  // (and the further [libraries] lines of strMoreLibraries).
  void Start(const std::string& strFault, const std::string& strDevice, const std::string& strPinLog = "",
             const std::string& strMoreLibraries = "") {
    m_dir.Write("config.ini", "[setting]\nport=0\nhost=127.0.0.1\n[device]\n" + strDevice +
                                  "\n[libraries]\nFaulty=" + FaultLibrary() + "\n" + strMoreLibraries +
                                  "[manufacturers]\nFaultCo=Faulty\n");
    m_strStderr = m_dir.File("stderr-" + std::to_string(++m_nStarts) + ".txt");
    m_pChild = std::make_unique<test::CTestChild>(
        Service(), std::vector<std::string>{"/console"},
        std::map<std::string, std::string>{{"QAL_SOFTTOKEN_DIR", m_dir.File("SKF_APP.tokens")},
                                           {"QAL_TESTSKF_FAULT", strFault},
                                           {"QAL_TESTSKF_PINLOG", strPinLog}},
        kManagerEnv, m_strStderr);
    for (int i = 0; i < 500 && m_nPort == 0 && !m_pChild->HasExited(); ++i) {
      m_nPort = test::ListeningPort(Stderr());
      if (m_nPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(m_nPort, 0) << Stderr();
  }

  // What the service last started has written to its standard error.
  std::string Stderr() const { return ReadFileText(m_strStderr); }

  // The JSON reply of one command.
  Json::Value Command(const std::string& strJson, int nTimeoutMs = 10000) {
    test::CHttpReply reply =
        test::SendRawRequest(m_nPort, test::GetRequest("/cer?data=" + EncipherReply(strJson)), nTimeoutMs);
    return test::ParseJson(test::DecipherJsonp(reply.strBody, &Accept));
  }

  // True when "/" answers at once.
  bool RootAnswers() {
    return test::SendRawRequest(m_nPort, test::GetRequest("/"), 1000).strStatusLine.find("200") != std::string::npos;
  }

  std::vector<std::string> UsbKeySerials() {
    std::vector<std::string> vecSerials;
    const Json::Value reply = Command(R"({"funname":"usbkey"})");
    for (const Json::Value& device : reply["devices"]) {
      vecSerials.push_back(device["serialnumber"].asString());
    }
    return vecSerials;
  }

  // The stop request (SIGTERM, Ctrl+Break); the time until the process has ended.
  Clock::duration Stop() {
    const auto start = Clock::now();
    m_pChild->RequestStop();
    EXPECT_TRUE(m_pChild->WaitExitCode(std::chrono::seconds(10)).has_value())
        << (m_pChild->HasExited() ? "it ended by a signal\n" : "it still runs\n") << Stderr();
    return Clock::now() - start;
  }

  CTempDir m_dir;
  std::unique_ptr<test::CTestChild> m_pChild;
  std::string m_strStderr;  // a file of its own for each start
  int m_nStarts = 0;
  int m_nPort = 0;
};

const char kGetCer[] = R"({"funname":"getcer","manufac":"FaultCo","sserial":"FAULT0001"})";
const char kGetSig[] = R"({"funname":"getsig","manufac":"FaultCo","sserial":"FAULT0001","signsrc":"abc"})";
const char kVerify[] = R"({"funname":"verify","manufac":"FaultCo","sserial":"FAULT0001","pincode":"20486197"})";

// Each fault mode of the library, through the real server: the command's
// errcode, the event that names the library, the function and the signal,
// and the rest of the service unharmed ("/" and the software token's key).
TEST_F(WorkerFaultTest, EachFaultModeAnswersItsCodeAndLeavesTheServiceServing) {
  struct Case {
    const char* pszFault;
    const char* pszCommand;
    const char* pszErrcode;
    std::string strEvent;  // a fragment of the service's log, or "" for none
  };
  const Case cases[] = {
      {"hang SKF_EnumDev", kGetCer, "0x0b000002", "event 116 warning: library Faulty ("},
      {"hang SKF_ECCSignData", kGetSig, "0x0b000002", "in SKF_ECCSignData; its worker was ended"},
      {"crash SKF_EnumDev", kGetCer, "0x0b000003", std::string("its worker ended ") + test::CrashEnd() + " in SKF_EnumDev"},
      {"crash SKF_ECCSignData", kGetSig, "0x0b000003", "event 117 warning: library Faulty ("},
      {"abort SKF_ConnectDev", kVerify, "0x0b000003", std::string("ended ") + test::AbortEnd() + " in SKF_ConnectDev"},
      {"stall SKF_VerifyPIN 1", kVerify, "0", ""},
      {"hugecert", kGetCer, "0x0a000001", ""},
      {"hugedigest", kGetSig, "0x0a000001", ""},
      {"", kGetCer, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszFault);
    m_nPort = 0;
    Start(c.pszFault, "timeout=2\ndefaultpin=20486197\n");
    auto pending = std::async(std::launch::async, [&] { return Command(c.pszCommand); });
    EXPECT_TRUE(RootAnswers());
    const Json::Value reply = pending.get();
    EXPECT_EQ(reply["errcode"].asString(), c.pszErrcode) << reply.toStyledString() << Stderr();
    if (!c.strEvent.empty()) {
      EXPECT_NE(Stderr().find(c.strEvent), std::string::npos) << Stderr();
    }
    // The software token still answers, and the fault library's key is
    // listed again once its worker works (the crash modes start a new one).
    const std::vector<std::string> vecSerials = UsbKeySerials();
    EXPECT_NE(std::find(vecSerials.begin(), vecSerials.end(), "SVC0001"), vecSerials.end()) << Stderr();
    EXPECT_LT(Stop(), std::chrono::seconds(2));
  }
}

// A worker that hangs does not hold up the stop, "/" or the other library;
// "usbkey" waits for it at most the time-out and a second, and leaves it out
// for a minute after it timed out.
TEST_F(WorkerFaultTest, HungLibraryIsLeftOutOfUsbKeyAndStopStaysQuick) {
  Start("hang SKF_EnumDev", "timeout=1\n");
  const auto start = Clock::now();
  EXPECT_EQ(UsbKeySerials(), std::vector<std::string>{"SVC0001"});
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_NE(Stderr().find("event 116"), std::string::npos) << Stderr();
  const auto again = Clock::now();
  EXPECT_EQ(UsbKeySerials(), std::vector<std::string>{"SVC0001"});
  EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(500));  // skipped, not waited for
  auto hanging = std::async(std::launch::async, [&] { return Command(kGetCer); });
  EXPECT_TRUE(RootAnswers());
  EXPECT_EQ(hanging.get()["errcode"].asString(), "0x0b000002");  // a new worker was tried
  auto stuck = std::async(std::launch::async, [&] { return Command(kGetCer); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(Stop(), std::chrono::seconds(2));
}

// A library whose file is missing lists nothing, also once its failed load
// is remembered; the first "usbkey" after the file has appeared lists its key.
TEST_F(WorkerFaultTest, LibraryWhoseFileAppearsIsListedByTheNextUsbKey) {
  const std::string strLater = m_dir.File(fakes::LibFile("Later"));
  Start("", "", "", "Later=" + strLater + "\n");
  const std::vector<std::string> vecBefore = {"SVC0001", "FAULT0001"};
  EXPECT_EQ(UsbKeySerials(), vecBefore) << Stderr();
  EXPECT_EQ(UsbKeySerials(), vecBefore) << Stderr();  // the remembered failure
  std::filesystem::copy_file(FaultLibrary(), strLater);
  EXPECT_EQ(UsbKeySerials(), (std::vector<std::string>{"SVC0001", "FAULT0001", "FAULT0001"})) << Stderr();
  Stop();
}

// Three ends within a minute: the library answers 0x0b000003 at once, without
// starting a worker, until the minute is over.
TEST_F(WorkerFaultTest, CrashingLibraryIsNotRestartedMoreThanThreeTimesAMinute) {
  Start("crash SKF_EnumDev", "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Command(kGetCer)["errcode"].asString(), "0x0b000003");
  const std::string err = Stderr();
  size_t nEnds = 0;
  for (size_t at = err.find("event 117"); at != std::string::npos; at = err.find("event 117", at + 1)) ++nEnds;
  EXPECT_EQ(nEnds, 3u) << err;
  Stop();
}

// Pages that gave up before their command started cost no PIN attempt: while
// one "verify" stalls in the library, four more are sent and abandoned.
TEST_F(WorkerFaultTest, AbandonedRequestsAreNotRun) {
  const std::string strPinLog = m_dir.File("pins.txt");
  Start("stall SKF_VerifyPIN 2", "", strPinLog);
  auto first = std::async(std::launch::async, [&] { return Command(kVerify); });
  // The library logs the attempt before it stalls: the first command has started.
  for (int i = 0; i < 1000 && !std::filesystem::exists(strPinLog); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 4; ++i) {
    test::CRawHttpConnection abandoned(m_nPort, test::GetRequest("/cer?data=" + EncipherReply(kVerify)));
    (void)abandoned.ReadReply(50);  // the page gives up and closes its connection
  }
  EXPECT_EQ(first.get()["errcode"].asString(), "0");
  // A last request after the others: it runs once they have been passed over.
  EXPECT_EQ(Command(kVerify)["errcode"].asString(), "0");
  std::ifstream in(strPinLog);
  size_t nAttempts = 0;
  for (std::string line; std::getline(in, line);) ++nAttempts;
  EXPECT_EQ(nAttempts, 2u);
  Stop();
}

// "/diagnose" runs each library in its own worker: a library that crashes or
// hangs is named with what happened, and the software token is still reported.
TEST_F(WorkerFaultTest, DiagnoseNamesTheFaultyLibraryAndReportsTheOthers) {
  struct Case {
    const char* pszFault;
    std::string strNamed;
  };
  const Case cases[] = {
      {"crash SKF_EnumDev",
       std::string("worker:                   FAILED: the library ended ") + test::CrashEnd() + " in SKF_EnumDev"},
      {"hang SKF_GetDevInfo", "worker:                   FAILED: the library did not answer within 1 s"},
  };
  m_dir.Write("config.ini", "[device]\ntimeout=1\n[libraries]\nFaulty=" + FaultLibrary() + "\n");
  std::vector<std::unique_ptr<test::CScopedEnv>> vecUnset;
  for (const std::string& strName : kManagerEnv) {
    vecUnset.push_back(std::make_unique<test::CScopedEnv>(strName, std::nullopt));
  }
  const test::CScopedEnv store("QAL_SOFTTOKEN_DIR", m_dir.File("SKF_APP.tokens"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszFault);
    const test::CScopedEnv fault("QAL_TESTSKF_FAULT", std::string(c.pszFault));
    const test::CCommandResult result = test::RunProgram(Service(), {"/diagnose"});
    EXPECT_EQ(result.m_nExit, 0) << result.m_strOutput;
    std::string strReport = result.m_strOutput;  // the report, with whatever the service wrote to standard error
    std::erase(strReport, '\r');
    EXPECT_NE(strReport.find(c.strNamed), std::string::npos) << strReport;
    EXPECT_NE(strReport.find("serial number:            SVC0001"), std::string::npos) << strReport;
    EXPECT_NE(strReport.find("\n1 usable key of 1 found.\n"), std::string::npos) << strReport;
  }
}

// A command that takes longer than the 15 s limit on receiving a request
// still gets its reply.
TEST_F(WorkerFaultTest, ReplyOfALongCommandIsNotDropped) {
  Start("stall SKF_VerifyPIN 16", "timeout=30\n");
  EXPECT_EQ(Command(kVerify, 30000)["errcode"].asString(), "0");
  Stop();
}

}  // namespace
}  // namespace qal
