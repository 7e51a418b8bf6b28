// The real qalservice executable, copied into a temporary folder with a
// config.ini of its own: console mode over HTTP on 127.0.0.1, the systemd
// mode against a notify socket of the test's own, and install/uninstall
// against a temporary unit folder with a stand-in systemctl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string_view>
#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <thread>

#include "base/Version.h"
#include "common/ChannelCipher.h"
#include "platform/posix/CUniqueFd.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/ReservedPort.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/posix/TestChildSignal.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {


sockaddr_in Loopback(uint16_t nPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(nPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A listening socket on 127.0.0.1, port chosen by the system.
int ListenOnLoopback(uint16_t* pPort) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *pPort = ntohs(addr.sin_port);
  return fd;
}

// A listening socket on the numeric IPv6 address at nPort (0: any free port, stored back).
int ListenOnIpv6(const char* pszAddress, uint16_t* pPort) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(*pPort);
  socklen_t len = sizeof(addr);
  if (fd < 0 || inet_pton(AF_INET6, pszAddress, &addr.sin6_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *pPort = ntohs(addr.sin6_port);
  return fd;
}

// The voluntary context switches of all of a process's threads together, and their number.
struct CWakeUps {
  long nSwitches = 0;
  int nThreads = 0;
  bool operator==(const CWakeUps&) const = default;
};

CWakeUps ReadWakeUps(pid_t pid) {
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

// One HTTP exchange with the header lines strHeaders (by default those of a
// script load from a page of this machine); the whole reply, or empty when
// nothing could be sent.
std::string HttpGet(uint16_t nPort, const std::string& strTarget,
                    const std::string& strHeaders = "Referer: http://127.0.0.1:8080/page.html\r\n") {
  CUniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetTimeout(s.Get(), 10);
  sockaddr_in addr = Loopback(nPort);
  if (connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return std::string();
  std::string request = "GET " + strTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + strHeaders + "\r\n";
  if (send(s.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::string();
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = recv(s.Get(), buf, sizeof(buf), 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  return reply;
}

bool CanConnect(uint16_t nPort) {
  CUniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = Loopback(nPort);
  return connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// The environment names that a service manager would have set for the test runner itself.
const std::vector<std::string> kManagerEnv = {"INVOCATION_ID", "NOTIFY_SOCKET", "QAL_SYSTEMD_UNIT_DIR",
                                              "QAL_SYSTEMCTL"};

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/qalservice", Exe());
    chmod(Exe().c_str(), 0755);
  }
  std::string Exe() const { return m_dir.File("qalservice"); }
  std::string Stderr() const { return ReadFileText(m_dir.File("stderr.txt")); }
  // Port 0: the service binds any free port and names it on standard error.
  void WriteConfig(uint16_t nPort = 0, const std::string& strMore = "") {
    m_dir.Write("config.ini", "[setting]\nport=" + std::to_string(nPort) + "\nhost=127.0.0.1\n" + strMore);
  }
  std::unique_ptr<test::CTestChild> Start(const std::vector<std::string>& vecArgs,
                                       const std::map<std::string, std::string>& mapEnv = {}) {
    return std::make_unique<test::CTestChild>(Exe(), vecArgs, mapEnv, kManagerEnv, m_dir.File("stderr.txt"));
  }
  // Waits until the child accepts a connection on the port (true) or has ended (false).
  static bool WaitConnectable(test::CTestChild& child, uint16_t nPort) {
    for (int i = 0; i < 500; ++i) {
      if (CanConnect(nPort)) return true;
      if (child.HasExited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the child says where it listens and accepts a connection
  // there; the port, or 0 when the child ended first or took too long.
  uint16_t WaitListening(test::CTestChild& child) const {
    for (int i = 0; i < 500; ++i) {
      uint16_t nPort = test::ListeningPort(Stderr());
      if (nPort != 0) return WaitConnectable(child, nPort) ? nPort : 0;
      if (child.HasExited()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  CTempDir m_dir;
};

TEST_F(ExecutableTest, ConsoleModeServesAndStopsOnSigterm) {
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
  // The port is bound before the running state is reported.
  for (const char* psz : {"status START_PENDING", "listening on 127.0.0.1:", "event 105", "status RUNNING",
                          "status STOP_PENDING", "event 108", "status STOPPED"}) {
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
      "config.ini to allow it (request refused)\n";
  const size_t first = err.find(refused);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(refused, first + 1), std::string::npos) << "warned twice within a minute:\n" << err;
  EXPECT_EQ(err.find("data="), std::string::npos) << err;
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
  CWakeUps before = ReadWakeUps(static_cast<pid_t>(child->Id()));
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CWakeUps now = ReadWakeUps(static_cast<pid_t>(child->Id()));
    if (now == before) break;
    before = now;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  CWakeUps after = ReadWakeUps(static_cast<pid_t>(child->Id()));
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

// A port that another program holds fails the start: the service is never
// reported running, exits with its usual 1, and says where, why and who
// holds the port (here this test: its user and its program).
TEST_F(ExecutableTest, TakenPortFailsTheStartAndNamesItsHolder) {
  uint16_t nPort = 0;
  CUniqueFd taken(ListenOnLoopback(&nPort));
  ASSERT_GE(taken.Get(), 0);
  WriteConfig(nPort);
  std::unique_ptr<test::CTestChild> child = Start({"/console"});
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1)) << Stderr();
  std::string err = Stderr();
  EXPECT_EQ(err.find("status RUNNING"), std::string::npos) << err;
  EXPECT_NE(err.find("event 104"), std::string::npos) << err;
  EXPECT_NE(err.find("status STOPPED"), std::string::npos) << err;
  EXPECT_EQ(err.find("event 108"), std::string::npos) << err;
  EXPECT_EQ(err.find("listening on"), std::string::npos) << err;
  // Where and why, in the system's words, and who.
  const passwd* pUser = getpwuid(geteuid());
  ASSERT_NE(pUser, nullptr);
  const std::string reason = "event 112 error: 127.0.0.1:" + std::to_string(nPort) + ": Address already in use (held by user " +
                             pUser->pw_name + " (uid " + std::to_string(geteuid()) + "), program ";
  EXPECT_NE(err.find(reason), std::string::npos) << err;
  EXPECT_NE(err.find("(pid " + std::to_string(getpid()) + "))"), std::string::npos) << err;
}

// By default the service holds its port on both loopback addresses, so
// that no other program can take either (a browser reaches "localhost" on
// both): a program that holds the port on one of them fails the start, and
// the event names the address and who holds it. An address this machine
// lacks is left out with a warning (as ::1 without IPv6).
TEST_F(ExecutableTest, HoldsThePortOnEveryAddressOrDoesNotStart) {
  struct Case {
    const char* pszName;
    const char* pszSquatter;  // where another program listens first; null: nowhere
    const char* pszHost;      // [setting] host; null: the default
    bool bStarts;
    const char* pszEvent;  // the entry expected, after "event "
  };
  const Case cases[] = {
      {"squatter on ::1", "::1", nullptr, false, "112 error: [::1]:PORT: Address already in use (held by user "},
      {"squatter on 127.0.0.1", "127.0.0.1", nullptr, false,
       "112 error: 127.0.0.1:PORT: Address already in use (held by user "},
      {"no squatter", nullptr, nullptr, true, "105"},
      {"an address this machine lacks", nullptr, "127.0.0.1, [::1], 192.0.2.1", true,
       "113 warning: 192.0.2.1:PORT: Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::remove(m_dir.File("stderr.txt").c_str());
    uint16_t nPort = 0;
    CUniqueFd squatter;
    if (c.pszSquatter != nullptr) {
      squatter = CUniqueFd(std::string(c.pszSquatter) == "::1" ? ListenOnIpv6("::1", &nPort) : ListenOnLoopback(&nPort));
      ASSERT_TRUE(squatter.Valid());
    }
    m_dir.Write("config.ini", "[setting]\nport=" + std::to_string(nPort) + "\n" +
                                  (c.pszHost ? "host=" + std::string(c.pszHost) + "\n" : std::string()));
    std::unique_ptr<test::CTestChild> child = Start({"/console"});
    if (c.bStarts) {
      nPort = static_cast<uint16_t>(WaitListening(*child));
      ASSERT_NE(nPort, 0) << Stderr();
      for (const char* pszAddress : {"127.0.0.1", "::1"}) {
        EXPECT_TRUE(test::CanConnect(pszAddress, nPort)) << pszAddress;
      }
      child->RequestStop();
    }
    EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1)) << Stderr();
    std::string event = std::string("event ") + c.pszEvent;
    if (size_t at = event.find("PORT"); at != std::string::npos) event.replace(at, 4, std::to_string(nPort));
    EXPECT_NE(Stderr().find(event), std::string::npos) << event << "\n" << Stderr();
    EXPECT_EQ(Stderr().find("status RUNNING") != std::string::npos, c.bStarts) << Stderr();
  }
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
// How many times needle stands in the readable memory of the process pid
// (its heap, stacks and data), read through /proc/<pid>/mem a piece at a
// time. Regions of a gigabyte and more are a sanitizer's shadow memory,
// reserved rather than used, and are left out.
int CountInMemory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  CUniqueFd mem(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.Valid()) return -1;
  int nFound = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    if (end - begin >= (1ull << 30)) continue;
    constexpr size_t kPiece = 1 << 20;
    std::string piece(kPiece + needle.size(), '\0');
    // Each piece overlaps the next by the needle's length, less one byte, so no match is split or counted twice.
    for (unsigned long long at = begin; at < end; at += kPiece) {
      const size_t want = static_cast<size_t>(std::min<unsigned long long>(end - at, kPiece + needle.size() - 1));
      const ssize_t n = pread(mem.Get(), piece.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      const std::string_view view(piece.data(), static_cast<size_t>(n));
      for (size_t hit = view.find(needle); hit != std::string_view::npos && hit < kPiece; hit = view.find(needle, hit + 1)) {
        ++nFound;
      }
    }
  }
  return nFound;
}

// Once a request has been answered, nothing of its PIN or of its enciphered
// text (which deciphers with the clock's key) is left in the service's
// memory: every copy was wiped, libevent's own included.
TEST_F(ExecutableTest, NoPinOrRequestTextStaysInMemory) {
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", m_dir.File("SKF_APP.so"));
  test::CTestChild init(std::string(QAL_BIN_DIR) + "/qal-softtoken",
                     {"--store", m_dir.File("SKF_APP.tokens"), "init", "--serial", "SVC0001", "--pin", "13572468"}, {},
                     kManagerEnv, m_dir.File("stderr.txt"));
  ASSERT_EQ(init.WaitExitCode(), std::optional<int>(0)) << Stderr();
  std::filesystem::remove(m_dir.File("stderr.txt"));
  WriteConfig(0);
  std::unique_ptr<test::CTestChild> child = Start({"/console"}, {{"QAL_SOFTTOKEN_DIR", m_dir.File("SKF_APP.tokens")}});
  const uint16_t nPort = WaitListening(*child);
  ASSERT_NE(nPort, 0) << Stderr();
  // A PIN no other text in the process holds: this run's own digits.
  const std::string pin = "Q" + std::to_string(getpid()) + "x" + std::to_string(nPort) + "P";
  struct Case {
    const char* pszName;
    bool bPost;
    std::string command;
  };
  const Case cases[] = {
      {"verify by GET", false, R"({"funname":"verify","manufac":"HSIC","sserial":"SVC0001","pincode":")" + pin + R"("})"},
      {"getsig by POST", true,
       R"({"funname":"getsig","manufac":"HSIC","sserial":"SVC0001","pincode":")" + pin + R"(","signsrc":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string data = EncipherReply(c.command);
    const std::string request = c.bPost ? test::PostRequest("/cer", "data=" + data) : test::GetRequest("/cer?data=" + data);
    const std::string body = test::SendRawRequest(nPort, request).strBody;
    ASSERT_NE(body.find("message:\""), std::string::npos) << body;
    EXPECT_EQ(CountInMemory(static_cast<pid_t>(child->Id()), pin), 0) << "the PIN";
    EXPECT_EQ(CountInMemory(static_cast<pid_t>(child->Id()), data.substr(16, 32)), 0) << "the enciphered request";
  }
  child->RequestStop();
  EXPECT_EQ(child->WaitExitCode(), std::optional<int>(1));
}

// The device settings come from the same config.ini: a "getsig" without a PIN
// signs with [device] defaultpin when that is the token's PIN, and fails with
// the built-in default otherwise. The software token stands in for SKF_APP.so.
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
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", m_dir.File("SKF_APP.so"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::filesystem::remove_all(m_dir.File("SKF_APP.tokens"));
    test::CTestChild init(std::string(QAL_BIN_DIR) + "/qal-softtoken",
                       {"--store", m_dir.File("SKF_APP.tokens"), "init", "--serial", "SVC0001", "--pin", "13572468"},
                       {}, kManagerEnv, m_dir.File("stderr.txt"));
    ASSERT_EQ(init.WaitExitCode(), std::optional<int>(0)) << Stderr();
    std::filesystem::remove(m_dir.File("stderr.txt"));  // the last run's "listening on" line
    WriteConfig(0, c.pszDeviceSection);
    std::unique_ptr<test::CTestChild> child = Start({"/console"}, {{"QAL_SOFTTOKEN_DIR", m_dir.File("SKF_APP.tokens")}});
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

TEST_F(ExecutableTest, OneVersionEverywhere) {
  auto output = [&](const char* pszArg) {
    std::filesystem::remove(m_dir.File("stderr.txt"));
    test::CTestChild child("/bin/sh", {"-c", "exec \"$0\" \"$1\" 1>&2", Exe(), pszArg}, {}, kManagerEnv,
                        m_dir.File("stderr.txt"));
    const std::optional<int> exit = child.WaitExitCode();
    return std::make_pair(exit, Stderr());
  };
  const std::string version = kProjectVersion;
  ASSERT_TRUE(IsThreePartVersion(version)) << version;
  EXPECT_EQ(output("--version"), std::make_pair(std::optional<int>(0), "qalservice " + version + "\n"));
  EXPECT_EQ(output("/diagnose").second.rfind("qalservice " + version + ": ", 0), 0u);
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
    std::filesystem::remove(m_dir.File("diagnose.txt"));
    test::CTestChild child("/bin/sh", {"-c", "exec \"$0\" /diagnose 1>&2", Exe()}, {}, kManagerEnv,
                        m_dir.File("diagnose.txt"));
    (void)child.WaitExitCode();
    const std::string out = ReadFileText(m_dir.File("diagnose.txt"));
    const size_t begin = out.find("\nport: ");
    return begin == std::string::npos ? out : out.substr(begin + 1, out.find('\n', begin + 1) - begin - 1);
  };
  const std::string where = "port: 127.0.0.1:";

  test::CReservedPort unused;  // bound, not listening
  ASSERT_NE(unused.Port(), 0);
  EXPECT_EQ(portLine(unused.Port()), where + std::to_string(unused.Port()) +
                                         ", free: nothing listens there; the service is not running");

  uint16_t nOther = 0;
  CUniqueFd other(ListenOnLoopback(&nOther));
  ASSERT_GE(other.Get(), 0);
  std::thread answer([&] {
    CUniqueFd conn(accept4(other.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buf[256];
    (void)recv(conn.Get(), buf, sizeof buf, 0);
    static const char kReply[] = "HTTP/1.0 200 OK\r\nServer: something else\r\n\r\n";
    (void)send(conn.Get(), kReply, sizeof kReply - 1, MSG_NOSIGNAL);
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
    std::filesystem::remove(m_dir.File("out.txt"));
    test::CTestChild child("/bin/sh", {"-c", "exec \"$0\" \"$1\" 1>&2", Exe(), pszArg}, {}, kManagerEnv,
                        m_dir.File("out.txt"));
    EXPECT_EQ(child.WaitExitCode(), std::optional<int>(0));
    const std::string out = ReadFileText(m_dir.File("out.txt"));
    for (const char* pszWord : {"/console", "/install", "/uninstall", "/diagnose", "--version"}) {
      EXPECT_NE(out.find(pszWord), std::string::npos) << pszWord << " in:\n" << out;
    }
  }
}

// "/diagnose" prints its report on standard output and exits 0 once a usable
// key is there, 1 before; it presents no PIN (the retries stay as they were).
TEST_F(ExecutableTest, DiagnoseReportsTheKeysAndTellsByItsExitCode) {
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", m_dir.File("SKF_APP.so"));
  const std::string strStore = m_dir.File("SKF_APP.tokens");
  auto diagnose = [&] {
    std::filesystem::remove(m_dir.File("stderr.txt"));
    test::CTestChild child("/bin/sh", {"-c", "exec \"$0\" /DIAGNOSE 1>&2", Exe()}, {{"QAL_SOFTTOKEN_DIR", strStore}},
                        kManagerEnv, m_dir.File("stderr.txt"));
    return child.WaitExitCode();
  };
  EXPECT_EQ(diagnose(), std::optional<int>(1));
  EXPECT_NE(Stderr().find("0 usable keys of 0 found."), std::string::npos) << Stderr();

  test::CTestChild init(std::string(QAL_BIN_DIR) + "/qal-softtoken",
                     {"--store", strStore, "init", "--serial", "DIAG0001", "--retries", "5"}, {}, kManagerEnv,
                     m_dir.File("init.txt"));
  ASSERT_EQ(init.WaitExitCode(), std::optional<int>(0));
  EXPECT_EQ(diagnose(), std::optional<int>(0));
  const std::string strOut = Stderr();
  for (const char* szLine : {"serial number:            DIAG0001", "certificate subject:      CN=QAL SoftToken DIAG0001",
                             "PIN retries left:         5 of 5", "usable:                   yes",
                             "1 usable key of 1 found."}) {
    EXPECT_NE(strOut.find(szLine), std::string::npos) << szLine << " in:\n" << strOut;
  }
  test::CTestChild show("/bin/sh", {"-c", "exec \"$0\" --store \"$1\" show --serial DIAG0001 1>&2",
                                 std::string(QAL_BIN_DIR) + "/qal-softtoken", strStore},
                     {}, kManagerEnv, m_dir.File("show.txt"));
  ASSERT_EQ(show.WaitExitCode(), std::optional<int>(0));
  EXPECT_NE(ReadFileText(m_dir.File("show.txt")).find("retries left: 5"), std::string::npos);
}

// The program in a folder its group may change: event 111 names the program
// and says why, and the vendor library beside it is refused as well.
TEST_F(ExecutableTest, AProgramInAFolderOthersCanChangeSaysSo) {
  const std::string strFolder = m_dir.File("bin");
  std::filesystem::create_directory(strFolder);
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/qalservice", strFolder + "/qalservice");
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", strFolder + "/lib.so");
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
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", m_dir.File("lib.so"));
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
