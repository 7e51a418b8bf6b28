// The web server's limits against floods of local connections, on a real
// server over loopback: the cap on open connections (and its count staying
// right whatever way a connection ends), the total deadline that a slow
// sender cannot extend (posix/DescriptorLimitTest.cpp: an accept that fails
// for want of descriptors).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/http/LimitedServer.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::CRawHttpConnection;
using test::GetRequest;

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

}  // namespace
}  // namespace qal
