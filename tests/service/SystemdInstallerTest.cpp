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

#include "platform/IServiceInstaller.h"
#include "platform/IServiceManager.h"
#include "platform/posix/SystemdUnit.h"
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

  // A systemctl that logs its arguments, one call a line, and fails for the verb given.
  void WriteSystemctl(const std::string& strFailingVerb) {
    m_dir.Write("systemctl", "#!/bin/sh\necho \"$*\" >> '" + m_dir.File("systemctl.log") + "'\n" +
                                 "[ \"$1\" = '" + strFailingVerb + "' ] && exit 1\nexit 0\n");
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
    bool bCreated = Installer()->Create("qalservice", "/opt/q/qalservice", kServiceAutoStart);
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
  ASSERT_TRUE(Installer()->Create("qalservice", "/opt/q/qalservice", kServiceAutoStart));
  std::string unit = ReadFileText(UnitFile());
  EXPECT_EQ(unit, SystemdUnitText("\"/opt/q/qalservice\""));
  EXPECT_NE(unit.find("\nExecStart=\"/opt/q/qalservice\"\n"), std::string::npos) << unit;
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\n");

  // A second install leaves the unit as it is, runs nothing and says why.
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/elsewhere/qalservice", kServiceAutoStart));
  });
  EXPECT_NE(err.find(UnitFile() + " exists already"), std::string::npos) << err;
  EXPECT_NE(ReadFileText(UnitFile()).find("/opt/q/qalservice"), std::string::npos);
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\n");

  Installer()->Start("qalservice");
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\nstart --no-block qalservice.service\n");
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

TEST_F(SystemdInstallerTest, AnUnrunnablePathIsNotInstalledAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/opt/a\"b/qalservice", kServiceAutoStart));
  });
  EXPECT_NE(err.find("/install: systemd does not run"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Log(), "");
}

TEST_F(SystemdInstallerTest, FailingEnableFailsTheInstallAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  WriteSystemctl("enable");
  std::string err = CaptureStderr([&] {
    EXPECT_FALSE(Installer()->Create("qalservice", "/opt/q/qalservice", kServiceAutoStart));
  });
  EXPECT_NE(err.find("systemctl enable qalservice.service failed"), std::string::npos) << err;
}

TEST_F(SystemdInstallerTest, DemandStartIsNotEnabled) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  ASSERT_TRUE(Installer()->Create("qalservice", "/opt/q/qalservice", kServiceDemandStart));
  EXPECT_TRUE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Log(), "daemon-reload\n");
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
      {"removed", true, "", EDeleteResult::kDeleted, false, "disable qalservice.service\ndaemon-reload\n"},
      {"missing", false, "", EDeleteResult::kNotFound, false, ""},
      {"disable fails", true, "disable", EDeleteResult::kFailed, true, "disable qalservice.service\n"},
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
// multi-user.target.wants, disable removes the link.
TEST_F(SystemdInstallerTest, RealSystemctlOnATemporaryRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  if (access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "no systemctl";
  std::string root = m_dir.File("root");
  std::string unitDir = root + "/etc/systemd/system";
  std::filesystem::create_directories(unitDir);
  std::unique_ptr<IServiceInstaller> installer =
      CreateSystemdInstaller(unitDir, {"/usr/bin/systemctl", "--root=" + root});
  std::string wants = unitDir + "/multi-user.target.wants/qalservice.service";

  ASSERT_TRUE(installer->Create("qalservice", "/opt/q/qalservice", kServiceAutoStart));
  EXPECT_TRUE(std::filesystem::is_symlink(wants));
  EXPECT_EQ(installer->Delete("qalservice"), EDeleteResult::kDeleted);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(wants)));
  EXPECT_FALSE(std::filesystem::exists(unitDir + "/qalservice.service"));
  EXPECT_EQ(installer->Delete("qalservice"), EDeleteResult::kNotFound);
}

}  // namespace
}  // namespace qal
