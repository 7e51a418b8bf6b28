// The process entry: which path each command line takes, and the exit code.
#include <gtest/gtest.h>

#include "base/Version.h"
#include "platform/ILibraryLoader.h"
#include "service/CServiceBase.h"
#include "service/ProcessEntry.h"
#include "tests/fakes/ExpectedError.h"
#include "tests/fakes/FakeServicePlatform.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

// Feeds command lines to RunProcessEntry over fakes and tells which path was taken from the traces
// left behind: creates, starts and dispatcher runs in the fakes, a count of diagnoses, and
// captured standard output. The fixture owns the fakes while each Run builds a new
// CProcessPlatform pointing at them, so services, events and counts carry over between Run calls
// on one fixture. The last test checks how argv becomes the single string that the entry matches
// on.
enum class EPath { kInstall, kUninstall, kRun, kConsole, kDiagnose, kHelp, kVersion };

struct CEntryFixture {
  CFakeServicePlatform service;  // service manager, installer and journal
  // Separate from the service fake so that RunCalls tells a console run from a run under the
  // service manager.
  CFakeServicePlatform console;  // console manager and console log
  CTempDir dir;
  int nDiagnoses = 0;

  CEntryFixture() {
    // Neither dispatcher runs the service: the tests only look at which one was asked.
    service.m_bNotStartedByManager = true;
    console.m_bNotStartedByManager = true;
  }
  int Run(const std::string& strCommandLine) {
    CProcessPlatform platform;
    platform.pServiceManager = &service;
    platform.pServiceLog = &service;
    platform.pConsoleManager = &console;
    platform.pConsoleLog = &console;
    platform.pInstaller = &service;
    platform.pLoader = &SystemLibraryLoader();
    platform.strModuleFolder = dir.Path() + "/";
    // Gives no server at all, which is enough because neither dispatcher gets as far as running
    // the service.
    platform.serverFactory = [](const CIniFile&, const std::string&, int, const WarningLog&) { return nullptr; };
    // The 0 returned here is the exit code the path test expects for /diagnose.
    platform.fnDiagnose = [this] {
      ++nDiagnoses;
      return 0;
    };
    return RunProcessEntry(strCommandLine, platform);
  }
};

TEST(ProcessEntryTest, CommandLineChoosesThePath) {
  struct Case {
    const char* pszLine;
    EPath path;
  };
  // The whole line must match, ignoring case but not spaces: "/INSTALL" installs, while "/install
  // " with its trailing space and " /console" do not. Whatever matches nothing, the empty line
  // included, takes the run path rather than giving a usage error.
  const Case cases[] = {
      {"/install", EPath::kInstall},     {"/INSTALL", EPath::kInstall},
      {"/InStAlL", EPath::kInstall},     {"/uninstall", EPath::kUninstall},
      {"/UNINSTALL", EPath::kUninstall}, {"/console", EPath::kConsole},
      {"/Console", EPath::kConsole},     {"", EPath::kRun},
      {"/install x", EPath::kRun},       {"/install ", EPath::kRun},
      {" /console", EPath::kRun},        {"install", EPath::kRun},
      {"/uninstal", EPath::kRun},        {"/console /install", EPath::kRun},
      {"/diagnose", EPath::kDiagnose},   {"/DiagNose", EPath::kDiagnose},
      {"/diagnose x", EPath::kRun},      {"--help", EPath::kHelp},
      {"-h", EPath::kHelp},              {"/?", EPath::kHelp},
      {"--HELP", EPath::kHelp},          {"-H", EPath::kHelp},
      {"--help x", EPath::kRun},         {"/help", EPath::kRun},
      {"-help", EPath::kRun},            {"--version", EPath::kVersion},
      {"--Version", EPath::kVersion},    {"-v", EPath::kRun},
      {"--version --help", EPath::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.pszLine + "\"");
    // A new fixture for each case, so the counts below start from zero.
    CEntryFixture f;
    f.service.AddService("other");
    // Uninstall gives exit code 0 only when the service exists.
    if (c.path == EPath::kUninstall) f.service.AddService("qalservice");
    const bool bPrints = c.path == EPath::kHelp || c.path == EPath::kVersion;
    if (c.path == EPath::kConsole) test::SayErrorExpected("the fake console manager refuses to run the service");
    if (c.path == EPath::kRun) test::SayErrorExpected("the fake service manager did not start this process");
    testing::internal::CaptureStdout();
    // The diagnosis's own code; 0 for the help, the version and an install or
    // uninstall that worked; 1 after every run.
    const bool bSucceeds =
        c.path == EPath::kDiagnose || bPrints || c.path == EPath::kInstall || c.path == EPath::kUninstall;
    EXPECT_EQ(f.Run(c.pszLine), bSucceeds ? 0 : 1);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.path == EPath::kHelp) {
      for (const char* psz : {"/console", "/install", "/uninstall", "/diagnose", "--version"}) {
        EXPECT_NE(out.find(psz), std::string::npos) << psz << " missing from:\n" << out;
      }
    } else {
      EXPECT_EQ(out, c.path == EPath::kVersion ? std::string("qalservice ") + kProjectVersion + "\n" : "");
    }
    EXPECT_EQ(f.nDiagnoses, c.path == EPath::kDiagnose ? 1 : 0);
    EXPECT_EQ(f.service.Creates().size(), c.path == EPath::kInstall ? 1u : 0u);
    EXPECT_EQ(f.service.Starts().size(), c.path == EPath::kInstall ? 1u : 0u);
    // For uninstall this shows the removal, since the service was added above; for the other
    // paths, that nothing created it.
    EXPECT_EQ(f.service.HasService("qalservice"), c.path == EPath::kInstall);
    // The call is counted even though the fake refuses to run the service, so one call goes
    // together with exit code 1.
    EXPECT_EQ(f.service.RunCalls(), c.path == EPath::kRun ? 1 : 0);
    EXPECT_EQ(f.console.RunCalls(), c.path == EPath::kConsole ? 1 : 0);
    EXPECT_TRUE(f.console.Events().empty());
  }
}

TEST(ProcessEntryTest, InstallStartsTheServiceWhateverTheInstallGave) {
  CEntryFixture f;
  f.service.AddService("qalservice");  // already there: the install fails
  test::SayErrorExpected("the service is there already");
  EXPECT_EQ(f.Run("/install"), 1);
  EXPECT_TRUE(f.service.Creates().empty());
  EXPECT_TRUE(f.service.Events().empty());
  // The start is still asked for, yet the exit code stays 1 for the failed install.
  EXPECT_EQ(f.service.Starts(), std::vector<std::string>{"qalservice"});
}

TEST(ProcessEntryTest, InstallAndUninstallWriteTheirEvents) {
  CEntryFixture f;
  EXPECT_EQ(f.Run("/install"), 0);
  ASSERT_EQ(f.service.Creates().size(), 1u);
  EXPECT_EQ(f.service.Creates()[0].eStartType, EStartType::kAuto);
  test::SayErrorExpected("the service is there already");
  // Fails because the first install left the service in the same fake.
  EXPECT_EQ(f.Run("/install"), 1);
  EXPECT_EQ(f.Run("/uninstall"), 0);
  test::SayErrorExpected("no service is left to uninstall");
  EXPECT_EQ(f.Run("/uninstall"), 1);  // no event either
  // Four calls but two events: the second install and the second uninstall add none.
  EXPECT_EQ(f.service.EventIds(), (std::vector<uint32_t>{kEventInstalled, kEventUninstalled}));
}

TEST(ProcessEntryTest, JoinCommandLine) {
  struct Case {
    std::vector<const char*> vecArgv;
    const char* pszLine;
  };
  // The program name is dropped and the rest joined with one space. A space inside an argument is
  // kept, so "/install " stays distinct from "/install" and would take the run path.
  const Case cases[] = {
      {{"qalservice"}, ""},
      {{"qalservice", "/install"}, "/install"},
      {{"qalservice", "/install", "x"}, "/install x"},
      {{"qalservice", "/install "}, "/install "},
  };
  for (const Case& c : cases) {
    // The vector has no null pointer at its end, so the join has to go by the count.
    EXPECT_EQ(JoinCommandLine(static_cast<int>(c.vecArgv.size()), c.vecArgv.data()), c.pszLine);
  }
}

}  // namespace
}  // namespace qal
