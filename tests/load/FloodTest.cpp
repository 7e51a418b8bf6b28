// The real qalservice executable in console mode against a local flood:
// 2,000 connections attempted at once and held idle, then one sender that
// dribbles a request a byte a second. The service must stay quiet (next to
// no CPU time, a short log), answer "GET /" within a second once the flood
// has closed, and cut the dribbler off at the request deadline. And 3,000
// idle connections held by another process must not keep a real request
// out: it is answered within a second while they are held. Loopback only;
// bounded in count and in time (about 25 s).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/posix/CUniqueFd.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/TestChild.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kFlood = 2000;
constexpr int kIdleOfAnother = 3000;  // three times the service's cap
constexpr size_t kDescriptorsNeeded = kIdleOfAnother + 256;
// The service runs with the descriptor limit of many systems, 1,024, which it
// cannot raise: fewer descriptors than the flood has connections.
constexpr int kServiceDescriptors = 1024;
constexpr auto kHold = seconds(3);
constexpr double kMaxCpuSeconds = 0.5;  // a spinning loop would use all of the time held
constexpr size_t kMaxLogBytes = 4096;
constexpr auto kDeadline = seconds(15);  // the service's request deadline

// The service's CPU time so far (user and system), from /proc/<pid>/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// A connection begun without waiting for it to be accepted.
CUniqueFd StartConnect(int port) {
  CUniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.Valid()) (void)connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process holds the flood's sockets; the service inherits the limit and raises its own.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDescriptorsNeeded) {
      GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below " << kDescriptorsNeeded;
    }
    if (limit.rlim_cur < kDescriptorsNeeded) {
      limit.rlim_cur = kDescriptorsNeeded;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    const std::string bin = QAL_BIN_DIR;
    std::filesystem::copy_file(bin + "/qalservice", m_dir.File("qalservice"));
    std::filesystem::permissions(m_dir.File("qalservice"), std::filesystem::perms::owner_all);
    m_dir.Write("config.ini", "[setting]\nport=0\nhost=127.0.0.1\n");
    const std::string strLimit = std::to_string(kServiceDescriptors);
    m_pService = std::make_unique<test::CTestChild>(
        "/bin/sh",
        std::vector<std::string>{"-c", "ulimit -S -n " + strLimit + " && ulimit -H -n " + strLimit + " && exec \"$0\" /console",
                                 m_dir.File("qalservice")},
                                                 std::map<std::string, std::string>{},
                                                 std::vector<std::string>{"INVOCATION_ID", "NOTIFY_SOCKET"},
                                                 m_dir.File("stderr.txt"));
    for (int i = 0; i < 500 && m_nPort == 0; ++i) {
      m_nPort = test::ListeningPort(Log());
      if (m_nPort == 0) std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_NE(m_nPort, 0) << Log();
  }
  void TearDown() override {
    if (m_pService) {
      m_pService->RequestStop();
      (void)m_pService->WaitExitCode();
    }
  }
  std::string Log() const { return ReadFileText(m_dir.File("stderr.txt")); }

  CTempDir m_dir;
  std::unique_ptr<test::CTestChild> m_pService;
  int m_nPort = 0;
};

TEST_F(FloodTest, HeldConnectionsCostNoCpuAndFreeTheServiceWhenTheyClose) {
  const size_t logBefore = Log().size();
  const double cpuBefore = CpuSeconds(static_cast<pid_t>(m_pService->Id()));

  std::vector<CUniqueFd> flood;
  // In bursts small enough for the kernel's queue of new connections, so
  // that the service gets to its cap rather than TCP dropping the surplus.
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(StartConnect(m_nPort));
    if (i % 50 == 49) std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(kHold);
  const double cpuSpent = CpuSeconds(static_cast<pid_t>(m_pService->Id())) - cpuBefore;
  const size_t held = OpenDescriptors(static_cast<pid_t>(m_pService->Id()));
  const size_t logGrowth = Log().size() - logBefore;
  EXPECT_LT(cpuSpent, kMaxCpuSeconds) << "CPU seconds while the flood was held";
  EXPECT_LT(logGrowth, kMaxLogBytes) << Log();
  EXPECT_GT(held, kServiceDescriptors * 3 / 4u) << "the flood did not reach the cap";
  EXPECT_LT(held, static_cast<size_t>(kServiceDescriptors)) << "the cap did not hold";
  std::printf("flood of %d held %lld s: service CPU %.2f s, log +%zu bytes, %zu descriptors open\n", kFlood,
              static_cast<long long>(kHold.count()), cpuSpent, logGrowth, held);

  flood.clear();
  const auto closed = Clock::now();
  // A connection begun while the service is still taking the closed ones
  // off its queue would find the queue full and be retried by TCP only a
  // second later: the probe starts once the service has had a moment.
  std::this_thread::sleep_for(milliseconds(200));
  test::CHttpReply probe = test::CRawHttpConnection(m_nPort, test::GetRequest("/")).ReadReply(1000);
  EXPECT_EQ(probe.strStatusLine, "HTTP/1.1 200 OK");
  EXPECT_LT(Clock::now() - closed, milliseconds(1000));

  const auto slowStart = Clock::now();
  test::CRawHttpConnection slow(m_nPort, "GET / HTTP/1.1\r\nX-Slow: ");
  // One byte a second would keep the connection forever if each byte
  // restarted the time-out; the deadline ends it, unanswered.
  bool bCut = false;
  while (!bCut && Clock::now() - slowStart < kDeadline + seconds(5)) {
    test::CHttpReply reply = slow.ReadReply(1000);
    bCut = reply.bClosedByPeer;
    EXPECT_FALSE(reply.bReceived);
    if (!bCut) slow.Send("x");
  }
  const auto slowLife = Clock::now() - slowStart;
  EXPECT_TRUE(bCut);
  EXPECT_GE(slowLife, kDeadline - seconds(1));
  EXPECT_LT(slowLife, kDeadline + seconds(3));
}

// Another process opens 3,000 connections and holds them idle, three times
// the service's cap: each new one takes the place of the oldest idle one, so
// a real request, sent once they are all open, is answered within a second.
TEST_F(FloodTest, IdleConnectionsOfAnotherProcessNeverKeepARequestOut) {
  constexpr int kIdle = kIdleOfAnother;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    std::vector<CUniqueFd> idle;
    for (int i = 0; i < kIdle; ++i) {
      idle.push_back(StartConnect(m_nPort));
      if (i % 50 == 49) std::this_thread::sleep_for(milliseconds(10));
    }
    // Every connection set up (or already closed by the service for room).
    for (CUniqueFd& fd : idle) {
      pollfd p{fd.Get(), POLLOUT, 0};
      (void)poll(&p, 1, 5000);
    }
    (void)!write(ready[1], "r", 1);
    std::this_thread::sleep_for(seconds(30));  // the parent ends it long before
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  const bool bReady = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  std::this_thread::sleep_for(milliseconds(200));  // the service takes the last of them off its queue
  const auto start = Clock::now();
  test::CHttpReply reply = test::CRawHttpConnection(m_nPort, test::GetRequest("/")).ReadReply(3000);
  const auto answeredIn = Clock::now() - start;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(bReady);
  EXPECT_EQ(reply.strStatusLine, "HTTP/1.1 200 OK");
  EXPECT_LT(answeredIn, milliseconds(1000));
  std::printf("%d idle connections of another process held: a request answered in %lld ms\n", kIdle,
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(answeredIn).count()));
}

}  // namespace
}  // namespace qal
