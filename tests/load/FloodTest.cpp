// The real qalservice executable in console mode against a local flood:
// 2,000 connections attempted at once and held idle, then one sender that
// dribbles a request a byte a second. The service must stay quiet (next to
// no CPU time, a short log), hold no more connections than its cap, answer
// "GET /" within a second once the flood has closed, and cut the dribbler
// off at the request deadline. Loopback only; bounded in count and in time
// (about 25 s). Idle connections held by another process are
// posix/FloodOtherProcessTest.cpp's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/fakes/ProcessStats.h"
#include "tests/load/FloodFixture.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kFlood = 2000;
constexpr auto kHold = seconds(3);
constexpr double kMaxCpuSeconds = 0.5;  // a spinning loop would use all of the time held
constexpr size_t kMaxLogBytes = 4096;
constexpr auto kDeadline = seconds(15);  // the service's request deadline

TEST_F(FloodTest, HeldConnectionsCostNoCpuAndFreeTheServiceWhenTheyClose) {
  // The connection that found the port is served and done with first.
  ASSERT_EQ(test::SendRawRequest(m_nPort, test::GetRequest("/")).strStatusLine, "HTTP/1.1 200 OK");
  const size_t logBefore = Log().size();
  const double cpuBefore = test::ProcessCpuSeconds(m_pService->Id());
  const long handlesBefore = test::ProcessOpenHandles(m_pService->Id());
  ASSERT_GE(cpuBefore, 0);
  ASSERT_GT(handlesBefore, 0);

  std::vector<test::CTestSocket> flood = StartConnections(m_nPort, kFlood);
  std::this_thread::sleep_for(kHold);
  const double cpuSpent = test::ProcessCpuSeconds(m_pService->Id()) - cpuBefore;
  const long held = test::ProcessOpenHandles(m_pService->Id()) - handlesBefore;
  const size_t logGrowth = Log().size() - logBefore;
  EXPECT_LT(cpuSpent, kMaxCpuSeconds) << "CPU seconds while the flood was held";
  EXPECT_LT(logGrowth, kMaxLogBytes) << Log();
  // Each connection held is one descriptor or handle more.
  EXPECT_GT(held, test::kServiceCap * 3 / 4) << "the flood did not reach the cap";
  EXPECT_LE(held, test::kServiceCap) << "the cap did not hold";
  std::printf("flood of %d held %lld s: service CPU %.2f s, log +%zu bytes, %ld connections held\n", kFlood,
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

}  // namespace
}  // namespace qal
