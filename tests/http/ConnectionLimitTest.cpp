// The web server's limits against floods of local connections, on a real
// server over loopback: the cap on open connections (and its count staying
// right whatever way a connection ends), the total deadline that a slow
// sender cannot extend, and an accept that fails for want of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/CWebServer.h"
#include "platform/posix/CUniqueFd.h"
#include "protocol/CustomStr.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::CRawHttpConnection;
using test::GetRequest;

// A server with the given limits whose warnings are collected.
class LimitedServer : public ::testing::Test {
 protected:
  test::CFixedClock m_clock{2026, 12, 22, 16, 35, 0};
  std::unique_ptr<CWebServer> m_pServer;
  int m_nPort = 0;
  std::mutex m_mutex;
  std::vector<std::string> m_vecWarnings;

  void StartServer(size_t nMax, milliseconds deadline) {
    m_pServer = std::make_unique<CWebServer>(
        "127.0.0.1", 0, CCommandTable{{"customstr", nullptr, 0, &CustomStrText()}}, m_clock);
    m_pServer->SetConnectionLimits({nMax, deadline, [this](const std::string& text) {
                                      std::lock_guard<std::mutex> lock(m_mutex);
                                      m_vecWarnings.push_back(text);
                                    }});
    ASSERT_TRUE(m_pServer->Start());
    m_nPort = m_pServer->GetBoundPort();
    ASSERT_NE(m_nPort, 0);
  }
  void TearDown() override {
    if (m_pServer) m_pServer->Stop();
  }
  size_t Warnings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecWarnings.size();
  }
  // Opens a connection that sends nothing, and gives the server time to accept it.
  std::unique_ptr<CRawHttpConnection> Idle() {
    auto connection = std::make_unique<CRawHttpConnection>(m_nPort, "");
    std::this_thread::sleep_for(milliseconds(50));
    return connection;
  }
  // Opens a connection whose whole request gets no reply (its URI does not
  // parse), so it waits until the deadline and is never closed for room.
  std::unique_ptr<CRawHttpConnection> Waiting() {
    auto connection = std::make_unique<CRawHttpConnection>(m_nPort, "GET /{ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(milliseconds(50));
    return connection;
  }
  // True when "GET /" on a new connection is answered within timeoutMs.
  bool RootAnswered(int timeoutMs) {
    return CRawHttpConnection(m_nPort, GetRequest("/")).ReadReply(timeoutMs).strStatusLine == "HTTP/1.1 200 OK";
  }
};

// At the cap a new connection takes the place of the oldest one that has
// not sent a whole request: idle connections never keep a request out.
// Connections whose requests have come whole are not closed for room: when
// all of them are such, the server stops accepting until one closes (as
// EveryWayAConnectionEndsGivesItsPlaceBack shows).
TEST_F(LimitedServer, ANewConnectionTakesThePlaceOfTheOldestIdleOne) {
  StartServer(3, milliseconds(30000));
  auto waiting = Waiting();
  std::vector<std::unique_ptr<CRawHttpConnection>> idle;
  for (int i = 0; i < 2; ++i) idle.push_back(Idle());
  EXPECT_TRUE(RootAnswered(1000));
  EXPECT_TRUE(idle[0]->ReadReply(500).bClosedByPeer) << "the oldest idle connection makes room";
  EXPECT_FALSE(idle[1]->ReadReply(200).bClosedByPeer);
  EXPECT_FALSE(waiting->ReadReply(200).bClosedByPeer) << "a whole request is not closed for room";
  EXPECT_GE(Warnings(), 1u);

  std::vector<std::unique_ptr<CRawHttpConnection>> full;
  full.push_back(Waiting());
  full.push_back(Waiting());  // with the first: three that wait for replies
  EXPECT_FALSE(RootAnswered(300));  // they keep their places until their deadlines
}

// A stop reaches the loop even while the listener is off: the wake-up
// connection is then not accepted, but the break request wakes the loop.
TEST_F(LimitedServer, StopsPromptlyWhileAtTheCap) {
  StartServer(2, milliseconds(30000));
  auto a = Waiting(), b = Waiting();
  ASSERT_FALSE(RootAnswered(200));  // at the cap
  const auto start = Clock::now();
  EXPECT_TRUE(m_pServer->Stop());
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_FALSE(m_pServer->IsRunning());
  EXPECT_TRUE(a->ReadReply(1000).bClosedByPeer);  // the held connections are closed with it
}

// Every way a connection can end gives its place back exactly once: after
// many of each, the cap still lets exactly its number of connections in. A
// request that gets no reply holds its connection until the deadline.
TEST_F(LimitedServer, EveryWayAConnectionEndsGivesItsPlaceBack) {
  StartServer(2, milliseconds(1000));
  struct Case {
    const char* name;
    std::string request;
    int readMs;  // how long the client waits before it closes
  };
  const Case cases[] = {
      {"answered GET", GetRequest("/"), 2000},
      {"answered /cer", GetRequest("/cer?data=0123456789ABCDEF"), 2000},
      {"refused request line", "NONSENSE\r\n\r\n", 2000},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 2000},
      {"closed before sending", "", 0},
      {"closed half-way", "GET /cer?da", 50},
      {"URI that gets no reply", "GET /{ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 100},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      CRawHttpConnection connection(m_nPort, c.request);
      if (c.readMs > 0) (void)connection.ReadReply(c.readMs);
    }
    EXPECT_TRUE(RootAnswered(5000)) << "after: " << c.name;  // no place lost
  }
  auto a = Waiting(), b = Waiting();
  EXPECT_FALSE(RootAnswered(300));  // and no place gained: the cap still holds
}

// The deadline counts from the accept and is not moved by bytes arriving:
// a sender that dribbles a request byte by byte is cut off at it, long
// before libevent's own 15-second time-out, which each byte would restart.
TEST_F(LimitedServer, SlowSenderIsCutOffAtTheDeadline) {
  StartServer(16, milliseconds(1000));
  const std::string partial = "GET /cer?data=0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF HTTP/1.1\r\n";
  CRawHttpConnection slow(m_nPort, "");
  CRawHttpConnection silent(m_nPort, "");
  const auto start = Clock::now();
  bool bClosed = false;
  for (char c : partial) {
    test::CHttpReply reply = slow.ReadReply(100);  // returns early when the server closes
    if (reply.bClosedByPeer) {
      bClosed = true;
      EXPECT_FALSE(reply.bReceived);  // cut off, not answered
      break;
    }
    slow.Send(std::string(1, c));
  }
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(bClosed);
  EXPECT_GE(elapsed, milliseconds(900));
  EXPECT_LT(elapsed, milliseconds(3000));
  EXPECT_TRUE(silent.ReadReply(1000).bClosedByPeer);  // one that sends nothing goes too
  EXPECT_TRUE(RootAnswered(2000));
}

// Out of descriptors, accept fails: the server neither spins on it nor
// writes a warning per attempt, and it serves again once descriptors are
// free.
TEST_F(LimitedServer, AcceptWithoutDescriptorsNeitherSpinsNorFloods) {
  StartServer(1000, milliseconds(30000));
  // The sockets are made before the limit is lowered; connecting needs no new descriptor.
  std::vector<CUniqueFd> sockets;
  for (int i = 0; i < 40; ++i) sockets.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(sockets.back().Get() + 6);  // room for a few accepts
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (CUniqueFd& fd : sockets) (void)connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(milliseconds(1500));
  getrusage(RUSAGE_SELF, &after);
  auto cpuMs = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000L;
  };
  const long spentMs = cpuMs(after) - cpuMs(before);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(spentMs, 300) << "the server spun on accept";
  EXPECT_GE(Warnings(), 1u);
  EXPECT_LE(Warnings(), 3u);  // one per failed try, a second apart
  sockets.clear();
  EXPECT_TRUE(RootAnswered(2000));
}

}  // namespace
}  // namespace qal
