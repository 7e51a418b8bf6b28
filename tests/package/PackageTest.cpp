// The Debian package, end to end: built by scripts/package.sh (lintian
// included), its file list, modes and owners checked, installed (dpkg -i when
// the test runs as root, otherwise unpacked with dpkg-deb -x), the installed
// service run in console mode against a software token over loopback, then
// removed and purged leaving nothing behind. A test that installed the
// package purges it again whatever happens; a package that was installed
// before the test is left alone (the test then only unpacks).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "base/IniFile.h"
#include "base/Version.h"
#include "common/ChannelCipher.h"
#include "host/posix/SystemdUnit.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/TestChild.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

struct CRun {
  int m_nExit = -1;
  std::string m_strOutput;
};

// Runs a shell command; its standard output and error together.
CRun Shell(const std::string& strCommand) {
  CRun run;
  FILE* pipe = popen((strCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) run.m_strOutput.append(buf, n);
  int status = pclose(pipe);
  run.m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// dpkg, waiting for its lock while another package run (apt) holds it.
CRun Dpkg(const std::string& strArgs) {
  CRun run;
  for (int nTry = 0; nTry < 150; ++nTry) {
    run = Shell("dpkg " + strArgs);
    if (run.m_nExit == 0 || run.m_strOutput.find("lock") == std::string::npos) return run;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return run;
}

bool PackageInstalled() {
  return Shell("dpkg-query -W -f='${Status}' qalservice").m_strOutput.find("install ok installed") !=
         std::string::npos;
}

// Purges the package at the end of the test when the test installed it.
class CInstallGuard {
 public:
  ~CInstallGuard() {
    if (m_bInstalled) (void)Dpkg("--purge qalservice");
  }
  bool m_bInstalled = false;
};

// What the package holds: "mode owner/group path" for each entry.
std::set<std::string> Listing(const std::string& strDeb) {
  std::set<std::string> entries;
  std::istringstream lines(Shell("dpkg-deb -c '" + strDeb + "'").m_strOutput);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path;
    words >> mode >> owner >> size >> date >> time >> path;
    if (!path.empty()) entries.insert(mode + " " + owner + " " + path);
  }
  return entries;
}

std::string Command(const char* pszFunname, const std::string& strExtra = "") {
  return test::GetRequest("/cer?data=" +
                          EncipherText(std::string("{\"funname\":\"") + pszFunname + "\",\"manufac\":\"HSIC\"" +
                                           strExtra + "}",
                                       MakeChannelKeys()[0]));
}

// The service of root (the package's /usr, or where it was unpacked) in
// console mode with config.ini in a folder of the test's own, the software
// token as SKF_APP: it lists the token and signs, and OpenSSL checks the
// signature.
void RunInstalledService(const std::string& strRoot, const CTempDir& dir) {
  const std::string store = dir.File("tokens");
  CRun init = Shell("QAL_SOFTTOKEN_DIR='" + store + "' '" + strRoot + "/usr/bin/qal-softtoken' init --serial PKG-1");
  ASSERT_EQ(init.m_nExit, 0) << init.m_strOutput;
  std::filesystem::create_directories(dir.File("etc"));
  dir.Write("etc/config.ini", "[setting]\nport=0\n[libraries]\nSKF_APP=" + strRoot +
                                  "/usr/lib/qalservice/libqalsofttoken.so\n");
  test::CTestChild service(strRoot + "/usr/bin/qalservice", {"/console"},
                        {{"QAL_CONFIG_DIR", dir.File("etc")}, {"QAL_SOFTTOKEN_DIR", store}}, {"NOTIFY_SOCKET"},
                        dir.File("stderr"));
  uint16_t nPort = 0;
  for (int i = 0; i < 200 && nPort == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nPort = test::ListeningPort(ReadFileText(dir.File("stderr")));
  }
  ASSERT_NE(nPort, 0) << ReadFileText(dir.File("stderr"));

  auto accept = [](const std::string& text) { return test::LooksLikeJson(text); };
  Json::Value devices =
      test::ParseJson(test::DecipherJsonp(test::SendRawRequest(nPort, Command("usbkey")).strBody, accept));
  ASSERT_EQ(devices["errcode"].asString(), "0");
  ASSERT_EQ(devices["devices"].size(), 1u);
  EXPECT_EQ(devices["devices"][0]["serialnumber"].asString(), "PKG-1");

  const std::string extra = ",\"sserial\":\"PKG-1\",\"pincode\":\"20486197\",\"signsrc\":\"from the package\"";
  Json::Value sig =
      test::ParseJson(test::DecipherJsonp(test::SendRawRequest(nPort, Command("getsig", extra)).strBody, accept));
  Json::Value cert = test::ParseJson(
      test::DecipherJsonp(test::SendRawRequest(nPort, Command("getcer", ",\"sserial\":\"PKG-1\"")).strBody, accept));
  ASSERT_EQ(sig["errcode"].asString(), "0");
  EXPECT_TRUE(test::VerifySm2Signature(test::DecodeBase64(cert["cerdata"].asString()), sig["signdst"].asString(),
                                       "from the package"));
  service.RequestStop();
  EXPECT_EQ(service.WaitExitCode(), std::optional<int>(1));
  CRun version = Shell("'" + strRoot + "/usr/bin/qalservice' --version");
  EXPECT_EQ(version.m_nExit, 0);
  EXPECT_EQ(version.m_strOutput, std::string("qalservice ") + kProjectVersion + "\n");
}

TEST(DebianPackage, BuildsInstallsRunsAndPurgesCleanly) {
  // One package test at a time on this machine.
  int fdLock = open("/tmp/qalservice-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fdLock, 0);
  ASSERT_EQ(flock(fdLock, LOCK_EX), 0);

  CRun build = Shell("QAL_JOBS=4 bash '" QAL_SOURCE_DIR "/scripts/package.sh' '" QAL_PACKAGE_BUILD_DIR "'");
  ASSERT_EQ(build.m_nExit, 0) << build.m_strOutput;
  const std::string deb = build.m_strOutput.substr(build.m_strOutput.find("package: ") + 9,
                                                   build.m_strOutput.find(".deb") + 4 -
                                                       build.m_strOutput.find("package: ") - 9);
  ASSERT_TRUE(std::filesystem::exists(deb)) << build.m_strOutput;

  // The file list, with modes and owners.
  std::set<std::string> listing = Listing(deb);
  for (const char* psz : {"-rwxr-xr-x root/root ./usr/bin/qalservice", "-rwxr-xr-x root/root ./usr/bin/qal-softtoken",
                          "-rw-r--r-- root/root ./usr/lib/qalservice/libqalsofttoken.so",
                          "-rw-r--r-- root/root ./usr/lib/systemd/user/qalservice.service",
                          "-rw-r--r-- root/root ./etc/qalservice/config.ini",
                          "-rw-r--r-- root/root ./usr/share/doc/qalservice/README.md",
                          "-rw-r--r-- root/root ./usr/share/doc/qalservice/copyright",
                          "-rw-r--r-- root/root ./usr/share/man/man8/qalservice.8.gz",
                          "-rw-r--r-- root/root ./usr/share/man/man1/qal-softtoken.1.gz"}) {
    EXPECT_EQ(listing.count(psz), 1u) << psz;
  }
  for (const std::string& entry : listing) {
    EXPECT_EQ(entry.find("root/root"), 11u) << entry;
    EXPECT_TRUE(entry[0] == 'd' || entry[0] == '-') << entry;
    EXPECT_TRUE(entry[5] != 'w' && entry[8] != 'w') << "writable by group or others: " << entry;
  }
  EXPECT_EQ(Shell("dpkg-deb -I '" + deb + "' conffiles").m_strOutput, "/etc/qalservice/config.ini\n");
  // The package carries the build's one version, and lintian (run by the script) found nothing.
  EXPECT_EQ(Shell("dpkg-deb -f '" + deb + "' Version").m_strOutput, std::string(kProjectVersion) + "\n");
  EXPECT_NE(deb.find("qalservice_" + std::string(kProjectVersion) + "_amd64.deb"), std::string::npos) << deb;
  for (const char* pszTag : {"\nW: ", "\nE: ", "\nI: "}) {
    EXPECT_EQ(build.m_strOutput.find(pszTag), std::string::npos) << build.m_strOutput;
  }
  // The packaged config.ini allows no page until the deployment names its own.
  CIniFile packaged;
  packaged.Parse(Shell("dpkg-deb --fsys-tarfile '" + deb + "' | tar -xO ./etc/qalservice/config.ini").m_strOutput);
  EXPECT_TRUE(packaged.HasKey("security", "origins"));
  EXPECT_EQ(packaged.GetString("security", "origins", "unset"), "");

  CTempDir dir;
  const bool bInstall = geteuid() == 0 && !PackageInstalled();
  if (!bInstall) {
    // Unpacked instead: the same files, run from where they lie.
    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + dir.File("root") + "'").m_nExit, 0);
    RunInstalledService(dir.File("root"), dir);
    return;
  }

  CInstallGuard guard;
  CRun install = Dpkg("-i '" + deb + "'");
  guard.m_bInstalled = PackageInstalled();
  ASSERT_EQ(install.m_nExit, 0) << install.m_strOutput;
  std::vector<std::string> files;
  for (const std::string& entry : listing) {
    if (entry[0] == '-') files.push_back(entry.substr(entry.find("./") + 1));
  }
  for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // Enabled for every user: the link in the user units' default.target.wants.
  const std::string wants = "/etc/systemd/user/default.target.wants/qalservice.service";
  EXPECT_TRUE(std::filesystem::is_symlink(wants));
  // The unit is the one "/install" writes, and systemd finds nothing to say about it.
  const std::string unit = "/usr/lib/systemd/user/qalservice.service";
  EXPECT_EQ(ReadFileText(unit), SystemdUnitText("\"/usr/bin/qalservice\""));
  if (access("/usr/bin/systemd-analyze", X_OK) == 0) {
    std::filesystem::create_directories(dir.File("runtime"));
    chmod(dir.File("runtime").c_str(), 0700);
    CRun verify = Shell("XDG_RUNTIME_DIR='" + dir.File("runtime") + "' systemd-analyze --user verify " + unit);
    EXPECT_EQ(verify.m_strOutput, "");
  }

  RunInstalledService("", dir);

  CRun remove = Dpkg("-r qalservice");
  EXPECT_EQ(remove.m_nExit, 0) << remove.m_strOutput;
  EXPECT_FALSE(std::filesystem::exists("/usr/bin/qalservice"));
  EXPECT_TRUE(std::filesystem::exists("/etc/qalservice/config.ini")) << "a removal keeps the conffile";
  CRun purge = Dpkg("--purge qalservice");
  EXPECT_EQ(purge.m_nExit, 0) << purge.m_strOutput;
  guard.m_bInstalled = PackageInstalled();

  // Nothing left: no file of the package, no folder of its own, no link, mask or state.
  for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const char* psz : {"/etc/qalservice", "/usr/lib/qalservice", "/usr/share/doc/qalservice",
                          "/etc/systemd/user/qalservice.service",
                          "/var/lib/systemd/deb-systemd-user-helper-enabled/qalservice.service.dsh-also",
                          "/var/lib/systemd/deb-systemd-user-helper-masked/qalservice.service"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(psz))) << psz;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(wants)));
  CRun left = Shell("grep -rl qalservice /var/lib/systemd/deb-systemd-user-helper-enabled /etc/systemd/user");
  EXPECT_EQ(left.m_strOutput, "") << left.m_strOutput;
  EXPECT_NE(Shell("dpkg-query -W qalservice").m_nExit, 0) << "the package is still known to dpkg";
}

}  // namespace
}  // namespace qal
