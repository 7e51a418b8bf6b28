// The executable's tests whose subject only POSIX has: the stop by SIGINT and
// the idle service's wake-ups (its threads' context switches, from /proc),
// commands from programs of another Unix user, systemd mode with its notify
// socket, install and uninstall of the systemd unit, and files whose mode bits
// let others change them. The fixture is tests/service/ExecutableFixture.h.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/ChannelCipher.h"
#include "platform/posix/CUniqueFd.h"
#include "tests/fakes/ReservedPort.h"
#include "tests/fakes/posix/TestChildSignal.h"
#include "tests/service/ExecutableFixture.h"

namespace qal {
namespace {

// The voluntary context switches of all of a process's threads together, and their number.
struct CWakeUps {
  long nSwitches = 0;
  int nThreads = 0;
  bool operator==(const CWakeUps&) const = default;
};

CWakeUps ReadWakeUps(unsigned long pid) {
  CWakeUps wakeUps;
  const std::string strField = "voluntary_ctxt_switches:";
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string strStatus = ReadFileText(task.path() / "status");
    size_t pos = strStatus.find("\n" + strField);
    if (pos == std::string::npos) continue;
    wakeUps.nSwitches += std::stol(strStatus.substr(pos + 1 + strField.size()));
    ++wakeUps.nThreads;
  }
  return wakeUps;
}

void SetTimeout(int fd, int nSeconds) {
  timeval tv{nSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Idle, the service sleeps in every thread until something happens: over a
// window of 2 s not one thread of it wakes (the count of voluntary context
// switches, summed over its threads, stays the same). A stop still ends it
// within a second.
TEST_F(ExecutableTest, IdleServiceNeverWakesAndStopsWithinASecond) {
  WriteConfig();
  std::unique_ptr<test::CTestChild> child = Start({"/console"});
  ASSERT_NE(WaitListening(*child), 0) << Stderr();
  // The connection that WaitListening made is served and done with first.
  CWakeUps before = ReadWakeUps(child->Id());
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CWakeUps now = ReadWakeUps(child->Id());
    if (now == before) break;
    before = now;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  CWakeUps after = ReadWakeUps(child->Id());
  EXPECT_EQ(after.nThreads, before.nThreads);
  EXPECT_EQ(after.nSwitches, before.nSwitches) << "an idle service woke up";

  auto start = std::chrono::steady_clock::now();
  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(std::chrono::seconds(1)), std::optional<int>(1)) << Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(ExecutableTest, ConsoleModeStopsOnSigint) {
  WriteConfig();
  std::unique_ptr<test::CTestChild> child = Start({"/CONSOLE"});
  ASSERT_NE(WaitListening(*child), 0) << Stderr();
  test::SendSignal(*child, SIGINT);
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1)) << Stderr();
  EXPECT_NE(Stderr().find("event 108"), std::string::npos) << Stderr();
}

// A Unix user that exists for the length of one test (root only).
class CTemporaryUser {
 public:
  CTemporaryUser() : m_strName("qaltest" + std::to_string(getpid())) {
    if (std::system(("useradd -M -r -s /usr/sbin/nologin " + m_strName + " 2>/dev/null").c_str()) != 0) return;
    if (const passwd* pUser = getpwnam(m_strName.c_str())) {
      m_uid = pUser->pw_uid;
      m_gid = pUser->pw_gid;
    }
  }
  ~CTemporaryUser() {
    if (m_uid != 0) (void)std::system(("userdel " + m_strName + " 2>/dev/null").c_str());
  }
  bool Made() const { return m_uid != 0; }
  uid_t Uid() const { return m_uid; }
  // The reply body to the request, sent to the address by a process of this
  // user (uid 0: of this process's own).
  std::string Send(uid_t uid, const char* pszAddress, uint16_t nPort, const std::string& request) const {
    int out[2];
    if (pipe(out) != 0) return std::string();
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(uid) != 0)) _exit(2);
      const std::string body = test::SendRawRequest(nPort, request, 5000, pszAddress).strBody;
      (void)!write(out[1], body.data(), body.size());
      _exit(0);
    }
    close(out[1]);
    std::string body;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) body.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return body;
  }

 private:
  std::string m_strName;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

// Only programs of the service's own user may send it commands: a program of
// another user gets "user not allowed" (before the origin check, whatever
// headers it sends), also when the service runs as root; sameuser=no lets it
// in. Needs root, to make the second user.
TEST_F(ExecutableTest, CommandsComeOnlyFromProgramsOfTheServicesUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a second Unix user; not run";
  CTemporaryUser other;
  ASSERT_TRUE(other.Made()) << "useradd failed";
  struct Case {
    const char* pszName;
    const char* pszSecurity;  // the [security] lines
    bool bOtherUser;
    const char* pszAddress;
    const char* pszReply;  // null: the customstr text
  };
  const Case cases[] = {
      {"own user", "", false, "127.0.0.1", nullptr},
      {"own user over IPv6", "", false, "::1", nullptr},
      {"another user", "", true, "127.0.0.1", "user not allowed"},
      {"another user over IPv6", "", true, "::1", "user not allowed"},
      {"another user, sameuser=yes", "sameuser = yes\n", true, "127.0.0.1", "user not allowed"},
      {"another user, sameuser=no", "sameuser = no\n", true, "127.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_dir.Write("config.ini", std::string("[setting]\nport=0\n[security]\n") + c.pszSecurity);
    std::unique_ptr<test::CTestChild> child = Start({"/console"});
    const uint16_t nPort = WaitListening(*child);
    ASSERT_NE(nPort, 0) << Stderr();
    const std::string body = other.Send(c.bOtherUser ? other.Uid() : 0, c.pszAddress, nPort,
                                        test::GetRequest("/cer?data=" + EncipherReply(R"({"funname":"customstr"})")));
    const size_t begin = body.find("message:\"");
    ASSERT_NE(begin, std::string::npos) << body;
    const std::string text = DecipherText(body.substr(begin + 9, body.find('"', begin + 9) - begin - 9), MakeChannelKeys()[0]);
    if (c.pszReply != nullptr) {
      EXPECT_EQ(text, c.pszReply);
    } else {
      EXPECT_EQ(text.size(), 6672u);  // the customstr text
    }
    child->RequestStop();
    EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
    EXPECT_EQ(Stderr().find("event 109 warning: request from a program of another user refused") != std::string::npos,
              c.pszReply != nullptr)
        << Stderr();
    std::remove(m_dir.File("stderr.txt").c_str());
  }
}


// A unix datagram socket standing in for systemd's notify socket.
class CNotifySocket {
 public:
  explicit CNotifySocket(const std::string& strPath)
      : m_strPath(strPath), m_socket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    m_bOk = bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    SetTimeout(m_socket.Get(), 1);
  }
  bool Ok() const { return m_bOk; }
  // The next message, or empty after a second without one.
  std::string Receive() {
    char buf[4096];
    ssize_t n = recv(m_socket.Get(), buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // A message that has arrived already, or empty.
  std::string ReceiveNow() {
    char buf[4096];
    ssize_t n = recv(m_socket.Get(), buf, sizeof(buf), MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // Collects messages until one holds strWanted (true) or 15 s pass.
  bool WaitFor(const std::string& strWanted, std::vector<std::string>* pAll) {
    for (int i = 0; i < 15; ++i) {
      for (std::string msg; !(msg = Receive()).empty();) {
        pAll->push_back(msg);
        if (msg.find(strWanted) != std::string::npos) return true;
      }
    }
    return false;
  }

 private:
  std::string m_strPath;
  CUniqueFd m_socket;
  bool m_bOk = false;
};

TEST_F(ExecutableTest, SystemdModeNotifiesReadyAndStopping) {
  // Debug output goes to the journal in this mode, so the test names the port.
  test::CReservedPort reserved;
  ASSERT_NE(reserved.Port(), 0);
  const uint16_t nPort = reserved.Port();
  WriteConfig(nPort);
  CNotifySocket notify(m_dir.File("notify"));
  ASSERT_TRUE(notify.Ok());
  std::unique_ptr<test::CTestChild> child =
      Start({}, {{"NOTIFY_SOCKET", m_dir.File("notify")}, {"INVOCATION_ID", "0123456789abcdef"}});
  std::vector<std::string> messages;
  ASSERT_TRUE(notify.WaitFor("READY=1", &messages)) << Stderr();
  EXPECT_NE(messages.front().find("STATUS="), std::string::npos) << messages.front();
  EXPECT_EQ(messages.front().find("READY=1"), std::string::npos) << "start pending comes before ready";
  // Running is reported before the service starts its server: the listener follows at once.
  EXPECT_TRUE(WaitConnectable(*child, nPort)) << Stderr();

  child->RequestStop();
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", &messages)) << Stderr();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1)) << Stderr();
  EXPECT_TRUE(notify.WaitFor("STATUS=Stopped", &messages));
}

TEST_F(ExecutableTest, RunPathOutsideSystemdFailsAtOnce) {
  CNotifySocket notify(m_dir.File("notify"));
  ASSERT_TRUE(notify.Ok());
  struct Case {
    const char* pszName;
    std::map<std::string, std::string> mapEnv;
    std::vector<std::string> vecArgs;
  };
  const Case cases[] = {
      {"no INVOCATION_ID", {{"NOTIFY_SOCKET", m_dir.File("notify")}}, {}},
      {"no NOTIFY_SOCKET", {{"INVOCATION_ID", "0123"}}, {}},
      {"neither, with a word after /install", {}, {"/install", "now"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::unique_ptr<test::CTestChild> child = Start(c.vecArgs, c.mapEnv);
    EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
    EXPECT_EQ(notify.ReceiveNow(), "");  // the child has ended: whatever it sent is here
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("units")));
}

TEST_F(ExecutableTest, InstallAndUninstallAgainstATemporaryUnitFolder) {
  std::string log = m_dir.File("systemctl.log");
  m_dir.Write("systemctl", "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexit 0\n");
  chmod(m_dir.File("systemctl").c_str(), 0755);
  std::filesystem::create_directories(m_dir.File("units"));
  std::map<std::string, std::string> env = {{"QAL_SYSTEMD_UNIT_DIR", m_dir.File("units")},
                                            {"QAL_SYSTEMCTL", m_dir.File("systemctl")}};
  std::string unit = m_dir.File("units/qalservice.service");

  EXPECT_EQ(Start({"/install"}, env)->WaitExitCode(), std::optional<int>(geteuid() == 0 ? 0 : 1));
  if (geteuid() != 0) {
    EXPECT_NE(Stderr().find("needs root"), std::string::npos) << Stderr();
    EXPECT_FALSE(std::filesystem::exists(unit));
    return;
  }
  EXPECT_NE(ReadFileText(unit).find("ExecStart=\"" + Exe() + "\"\n"), std::string::npos) << ReadFileText(unit);
  EXPECT_NE(Stderr().find("service installed"), std::string::npos) << Stderr();
  const std::string kStart = "list-units --plain --no-legend --state=running user@*.service\n";
  EXPECT_EQ(ReadFileText(log), "--global enable qalservice.service\n" + kStart);

  // Installing again fails, says why, and still asks for the start.
  std::filesystem::remove(m_dir.File("stderr.txt"));
  EXPECT_EQ(Start({"/Install"}, env)->WaitExitCode(), std::optional<int>(1));
  EXPECT_NE(Stderr().find("exists already"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("service installed"), std::string::npos) << Stderr();
  EXPECT_EQ(ReadFileText(log), "--global enable qalservice.service\n" + kStart + kStart);

  EXPECT_EQ(Start({"/uninstall"}, env)->WaitExitCode(), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_EQ(Start({"/uninstall"}, env)->WaitExitCode(), std::optional<int>(1));  // nothing left
  EXPECT_NE(ReadFileText(log).find("--global disable qalservice.service\n"), std::string::npos);
}

#ifdef QAL_WITH_SOFTTOKEN
// The program in a folder its group may change: event 111 names the program
// and says why, and the vendor library beside it is refused as well.
TEST_F(ExecutableTest, AProgramInAFolderOthersCanChangeSaysSo) {
  const std::string strFolder = m_dir.File("bin");
  std::filesystem::create_directory(strFolder);
  std::filesystem::copy_file(BinFile(QAL_SERVICE_FILE), strFolder + "/qalservice");
  std::filesystem::copy_file(BinFile(QAL_SOFTTOKEN_LIBRARY_FILE), strFolder + "/lib.so");
  chmod(strFolder.c_str(), 0775);
  WriteConfig(0, "[libraries]\nSKF_APP=" + strFolder + "/lib.so\n");
  chmod((strFolder + "/qalservice").c_str(), 0755);
  auto child = std::make_unique<test::CTestChild>(
      strFolder + "/qalservice", std::vector<std::string>{"/console"},
      std::map<std::string, std::string>{{"QAL_SOFTTOKEN_DIR", m_dir.File("tokens")}, {"QAL_CONFIG_DIR", m_dir.Path()}},
      kManagerEnv, m_dir.File("stderr.txt"));
  uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();
  (void)HttpGet(nPort, "/cer?data=" + EncipherReply(R"({"funname":"getcer","manufac":"HSIC","sserial":"S1"})"));
  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
  const std::string err = Stderr();
  EXPECT_NE(err.find("event 111 warning: the service's own program: " + strFolder + " is writable by its group"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("event 111 warning: vendor library not loaded: " + strFolder), std::string::npos) << err;
}

// A vendor library that another user could have swapped is not loaded: the
// key commands answer as without it (0x0a000001), and the console shows
// event 111 with the file and the reason, once.
TEST_F(ExecutableTest, AGroupWritableVendorLibraryIsRefusedAndReported) {
  std::filesystem::copy_file(BinFile(QAL_SOFTTOKEN_LIBRARY_FILE), m_dir.File("lib.so"));
  chmod(m_dir.File("lib.so").c_str(), 0664);
  WriteConfig(0, "[libraries]\nSKF_APP=" + m_dir.File("lib.so") + "\n");
  std::unique_ptr<test::CTestChild> child = Start({"/console"}, {{"QAL_SOFTTOKEN_DIR", m_dir.File("tokens")}});
  uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();
  for (int i = 0; i < 2; ++i) {
    std::string reply =
        HttpGet(nPort, "/cer?data=" + EncipherReply(R"({"funname":"getcer","manufac":"HSIC","sserial":"S1"})"));
    size_t begin = reply.find("message:\"");
    ASSERT_NE(begin, std::string::npos) << reply;
    begin += 9;
    std::string json = DecipherRequest(reply.substr(begin, reply.find('"', begin) - begin));
    EXPECT_NE(json.find("\"errcode\" : \"0x0a000001\""), std::string::npos) << json;
  }
  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
  const std::string err = Stderr();
  const std::string entry = "event 111 warning: vendor library not loaded: " + m_dir.File("lib.so") +
                            " is writable by its group";
  size_t first = err.find(entry);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(entry, first + 1), std::string::npos) << "reported again for the same file\n" << err;
}
#endif

}  // namespace
}  // namespace qal
