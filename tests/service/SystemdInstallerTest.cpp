// The systemd installer against a unit folder of its own and a stand-in
// systemctl that logs its arguments, and against the real systemctl working
// on a temporary root (--root), so the machine's own systemd is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/IServiceInstaller.h"
#include "platform/IServiceManager.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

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

// Without root: a clear error and nothing done. When the test runs as root,
// a child process drops to the "nobody" user to take this path.
TEST_F(SystemdInstallerTest, NeedsRoot) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    dup2(fds[1], STDERR_FILENO);
    bool bCreated = Installer()->CreateService("qalservice", "/opt/q/qalservice", SERVICE_AUTO_START);
    bool bNotFound = Installer()->DeleteService("qalservice") == EDeleteResult::kNotFound;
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
  ASSERT_TRUE(Installer()->CreateService("qalservice", "/opt/q/qalservice", SERVICE_AUTO_START));
  EXPECT_EQ(ReadFileText(UnitFile()),
            "[Unit]\n"
            "Description=qalservice local smart-key service\n"
            "After=network.target\n\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/q/qalservice\"\n"
            "SuccessExitStatus=1\n\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\n");

  // A second install leaves the unit as it is and runs nothing.
  EXPECT_FALSE(Installer()->CreateService("qalservice", "/elsewhere/qalservice", SERVICE_AUTO_START));
  EXPECT_NE(ReadFileText(UnitFile()).find("/opt/q/qalservice"), std::string::npos);
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\n");

  Installer()->StartService("qalservice");
  EXPECT_EQ(Log(), "daemon-reload\nenable qalservice.service\nstart --no-block qalservice.service\n");
}

TEST_F(SystemdInstallerTest, ExecStartQuotesThePathLiterally) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  struct Case {
    const char* pszPath;
    const char* pszExecStart;  // null: refused
  };
  const Case cases[] = {
      {"/opt/my keys/qalservice", "ExecStart=\"/opt/my keys/qalservice\"\n"},
      {"/opt/100%/q", "ExecStart=\"/opt/100%%/q\"\n"},
      {"/opt/$HOME/q", "ExecStart=\"/opt/$$HOME/q\"\n"},
      {"/opt/a\"b\\c/q", "ExecStart=\"/opt/a\\\"b\\\\c/q\"\n"},
      {"/opt/a\nExecStartPre=/bin/x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszPath);
    std::filesystem::remove(UnitFile());
    bool bOk = Installer()->CreateService("qalservice", c.pszPath, SERVICE_AUTO_START);
    EXPECT_EQ(bOk, c.pszExecStart != nullptr);
    if (c.pszExecStart) {
      EXPECT_NE(ReadFileText(UnitFile()).find(c.pszExecStart), std::string::npos) << ReadFileText(UnitFile());
    } else {
      EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    }
  }
}

TEST_F(SystemdInstallerTest, FailingEnableFailsTheInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  WriteSystemctl("enable");
  EXPECT_FALSE(Installer()->CreateService("qalservice", "/opt/q/qalservice", SERVICE_AUTO_START));
}

TEST_F(SystemdInstallerTest, DemandStartIsNotEnabled) {
  if (geteuid() != 0) GTEST_SKIP() << "install needs root";
  ASSERT_TRUE(Installer()->CreateService("qalservice", "/opt/q/qalservice", SERVICE_DEMAND_START));
  EXPECT_EQ(ReadFileText(UnitFile()).find("WantedBy"), std::string::npos);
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
    EXPECT_EQ(Installer()->DeleteService("qalservice"), c.result);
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

  ASSERT_TRUE(installer->CreateService("qalservice", "/opt/q/qalservice", SERVICE_AUTO_START));
  EXPECT_TRUE(std::filesystem::is_symlink(wants));
  EXPECT_EQ(installer->DeleteService("qalservice"), EDeleteResult::kDeleted);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(wants)));
  EXPECT_FALSE(std::filesystem::exists(unitDir + "/qalservice.service"));
  EXPECT_EQ(installer->DeleteService("qalservice"), EDeleteResult::kNotFound);
}

}  // namespace
}  // namespace qal
