// The systemd installer against a unit folder of its own and a stand-in
// systemctl that logs its arguments, and against the real systemctl working
// on a temporary root (--root), so the machine's own systemd is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"
#include "host/posix/SystemdUnit.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

// What fn writes to standard error (the installer says there why it failed).
template <class F>
std::string CaptureStderr(F fn) {
  CTempDir dir;
  std::string path = dir.File("stderr");
  int saved = dup(STDERR_FILENO);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, STDERR_FILENO);
  close(fd);
  fn();
  dup2(saved, STDERR_FILENO);
  close(saved);
  return ReadFileText(path);
}

// The output of a shell command.
std::string RunCapture(const std::string& strCommand) {
  std::string out;
  FILE* pipe = popen(strCommand.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

class SystemdInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(UnitDir());
    WriteSystemctl("");
  }
  std::string UnitDir() const { return m_dir.File("units"); }
  std::string UnitFile() const { return UnitDir() + "/qalservice.service"; }
  std::string Log() const { return ReadFileText(m_dir.File("systemctl.log")); }

  // A systemctl that logs its arguments, one call a line, fails for the verb
  // given and lists the user managers of root and of UID 1000 as running.
  void WriteSystemctl(const std::string& strFailingVerb) {
    m_dir.Write("systemctl", "#!/bin/sh\necho \"$*\" >> '" + m_dir.File("systemctl.log") + "'\n" +
                                 "case \" $* \" in *' " + (strFailingVerb.empty() ? "-" : strFailingVerb) + " '*) exit 1;; esac\n" +
                                 "[ \"$1\" = list-units ] && printf '%s\\n' " +
                                 "'user@0.service loaded active running User Manager for UID 0' " +
                                 "'user@1000.service loaded active running User Manager for UID 1000'\n" +
                                 "exit 0\n");
    chmod(m_dir.File("systemctl").c_str(), 0755);
  }
  std::unique_ptr<IServiceInstaller> Installer() {
    return CreateSystemdInstaller(UnitDir(), {m_dir.File("systemctl")});
  }

  CTempDir m_dir;
};

// Without root: a clear error, nothing done and nothing asked of systemctl. When the test runs as root,
// a child process drops to the "nobody" user to take this path.
TEST_F(SystemdInstallerTest, NeedsRoot) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    dup2(fds[1], STDERR_FILENO);
    bool bCreated = Installer()->Create("qalservice", "/opt/q/qalservice", EStartType::kAuto);
    bool bNotFound = Installer()->Delete("qalservice") == EDeleteResult::kNotFound;
    Installer()->Start("qalservice");
    _exit(!bCreated && bNotFound ? 0 : 1);
  }
  close(fds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(err.find("/install needs root"), std::string::npos) << err;
  EXPECT_NE(err.find("/uninstall needs root"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Log(), "");
}

TEST_F(SystemdInstallerTest, InstallWritesTheUnitAndEnablesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  ASSERT_TRUE(Installer()->Create("qalservice", "/opt/q/qalservice", EStartType::kAuto));
  std::string unit = ReadFileText(UnitFile());
  EXPECT_EQ(unit, SystemdUnitText("\"/opt/q/qalservice\""));
  EXPECT_NE(unit.find("\nExecStart=\"/opt/q/qalservice\"\n"), std::string::npos) << unit;
  EXPECT_EQ(Log(), "--global enable qalservice.service\n");

  // A second install leaves the unit as it is, runs nothing and says why.
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/elsewhere/qalservice", EStartType::kAuto));
  });
  EXPECT_NE(err.find(UnitFile() + " exists already"), std::string::npos) << err;
  EXPECT_NE(ReadFileText(UnitFile()).find("/opt/q/qalservice"), std::string::npos);
  EXPECT_EQ(Log(), "--global enable qalservice.service\n");

  // Started in each running user manager but root's.
  Installer()->Start("qalservice");
  EXPECT_EQ(Log(),
            "--global enable qalservice.service\n"
            "list-units --plain --no-legend --state=running user@*.service\n"
            "--user --machine=1000@ daemon-reload\n"
            "--user --machine=1000@ start --no-block qalservice.service\n");
}

// Paths that systemd runs as they stand once quoted: the unit written for an
// executable there passes systemd-analyze verify, which checks that the
// unquoted, specifier-resolved path names an executable file. Paths that
// systemd refuses however they are written are refused with the reason.
TEST(SystemdUnitTest, ExecStartNamesTheExecutableLiterally) {
  struct Case {
    const char* pszFolder;
    const char* pszQuoted;  // the folder as it appears in ExecStart=; null: refused
  };
  const Case cases[] = {
      {"my keys", "my keys"},        {"100%", "100%%"},   {"cost$HOME", "cost$HOME"},
      {"a${HOME}b", "a${HOME}b"},    {"a\"b", nullptr},   {"a\\b", nullptr},
      {"it's", nullptr},             {"a\nb", nullptr},   {"a\tb", nullptr},
  };
  bool bAnalyze = access("/usr/bin/systemd-analyze", X_OK) == 0;
  CTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszFolder);
    std::string folder = dir.File(c.pszFolder);
    std::string exe = folder + "/qalservice";
    std::string quoted, why;
    bool bOk = QuoteExecutablePath(exe, quoted, why);
    ASSERT_EQ(bOk, c.pszQuoted != nullptr) << why;
    if (!bOk) {
      EXPECT_NE(why.find("systemd does not run"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(quoted, "\"" + dir.Path() + "/" + c.pszQuoted + "/qalservice\"");
    if (!bAnalyze) continue;
    std::filesystem::create_directories(folder);
    dir.Write(std::string(c.pszFolder) + "/qalservice", "#!/bin/sh\nexit 0\n");
    chmod(exe.c_str(), 0755);
    dir.Write("qalservice.service", SystemdUnitText(quoted));
    std::string out = RunCapture("/usr/bin/systemd-analyze verify '" + dir.File("qalservice.service") + "' 2>&1");
    EXPECT_EQ(out.find("qalservice.service"), std::string::npos) << out;
  }
  std::string quoted, why;
  EXPECT_FALSE(QuoteExecutablePath("qalservice", quoted, why));
  EXPECT_NE(why.find("not absolute"), std::string::npos);
  EXPECT_FALSE(QuoteExecutablePath("", quoted, why));
}

// The unit as it is installed, checked by systemd itself in the user manager
// it runs in: systemd-analyze verify has nothing to say about it, and the
// offline security review rates its exposure at most 4.0 ("OK").
TEST(SystemdUnitTest, UnitVerifiesAndIsSandboxed) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  CTempDir dir;
  std::filesystem::create_directories(dir.File("runtime"));
  chmod(dir.File("runtime").c_str(), 0700);
  std::filesystem::create_directories(dir.File("bin"));
  dir.Write("bin/qalservice", "#!/bin/sh\nexit 0\n");
  chmod(dir.File("bin/qalservice").c_str(), 0755);
  std::string quoted, why;
  ASSERT_TRUE(QuoteExecutablePath(dir.File("bin/qalservice"), quoted, why)) << why;
  dir.Write("qalservice.service", SystemdUnitText(quoted));
  // The user manager's tools want a runtime folder of their own.
  std::string analyze = "XDG_RUNTIME_DIR='" + dir.File("runtime") + "' /usr/bin/systemd-analyze --user ";
  std::string unit = "'" + dir.File("qalservice.service") + "'";

  EXPECT_EQ(RunCapture(analyze + "verify " + unit + " 2>&1"), "");
  std::string review = RunCapture(analyze + "security --offline=yes " + unit + " 2>&1");
  const std::string kOverall = "Overall exposure level for qalservice.service: ";
  size_t pos = review.find(kOverall);
  ASSERT_NE(pos, std::string::npos) << review;
  double exposure = std::stod(review.substr(pos + kOverall.size()));
  EXPECT_LE(exposure, 4.0) << review;
}

TEST_F(SystemdInstallerTest, AnUnrunnablePathIsNotInstalledAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/opt/a\"b/qalservice", EStartType::kAuto));
  });
  EXPECT_NE(err.find("/install: systemd does not run"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Log(), "");
}

TEST_F(SystemdInstallerTest, FailingEnableFailsTheInstallAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  WriteSystemctl("enable");
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/opt/q/qalservice", EStartType::kAuto));
  });
  EXPECT_NE(err.find("systemctl --global enable qalservice.service failed"), std::string::npos) << err;
}

TEST_F(SystemdInstallerTest, DemandStartIsNotEnabled) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  ASSERT_TRUE(Installer()->Create("qalservice", "/opt/q/qalservice", EStartType::kDemand));
  EXPECT_TRUE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Log(), "");
}

TEST_F(SystemdInstallerTest, UninstallOutcomes) {
  if (geteuid() != 0) GTEST_SKIP() << "uninstall needs root";
  struct Case {
    const char* pszName;
    bool bUnitExists;
    const char* pszFailingVerb;
    EDeleteResult result;
    bool bUnitLeft;
    const char* pszLog;
  };
  const Case cases[] = {
      {"removed", true, "", EDeleteResult::kDeleted, false, "--global disable qalservice.service\n"},
      {"missing", false, "", EDeleteResult::kNotFound, false, ""},
      {"disable fails", true, "disable", EDeleteResult::kFailed, true, "--global disable qalservice.service\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::filesystem::remove(m_dir.File("systemctl.log"));
    std::filesystem::remove(UnitFile());
    if (c.bUnitExists) m_dir.Write("units/qalservice.service", "[Service]\n");
    WriteSystemctl(c.pszFailingVerb);
    EXPECT_EQ(Installer()->Delete("qalservice"), c.result);
    EXPECT_EQ(std::filesystem::exists(UnitFile()), c.bUnitLeft);
    EXPECT_EQ(Log(), c.pszLog);
  }
}

// The real systemctl, on a root folder of its own: enable links the unit into
// every user's default.target.wants, disable removes the link.
TEST_F(SystemdInstallerTest, RealSystemctlOnATemporaryRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  if (access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "no systemctl";
  std::string root = m_dir.File("root");
  std::string unitDir = root + "/etc/systemd/user";
  std::filesystem::create_directories(unitDir);
  std::unique_ptr<IServiceInstaller> installer =
      CreateSystemdInstaller(unitDir, {"/usr/bin/systemctl", "--root=" + root});
  std::string wants = unitDir + "/default.target.wants/qalservice.service";

  ASSERT_TRUE(installer->Create("qalservice", "/opt/q/qalservice", EStartType::kAuto));
  EXPECT_TRUE(std::filesystem::is_symlink(wants));
  EXPECT_EQ(installer->Delete("qalservice"), EDeleteResult::kDeleted);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(wants)));
  EXPECT_FALSE(std::filesystem::exists(unitDir + "/qalservice.service"));
  EXPECT_EQ(installer->Delete("qalservice"), EDeleteResult::kNotFound);
}

}  // namespace
}  // namespace qal
