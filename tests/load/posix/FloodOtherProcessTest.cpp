// Idle connections of another process, which this test forks: 3,000 of them,
// three times the service's cap, must not keep a real request out. The
// fixture is tests/load/FloodFixture.h.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/load/FloodFixture.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Another process opens 3,000 connections and holds them idle: each new one
// takes the place of the oldest idle one, so a real request, sent once they
// are all open, is answered within a second.
TEST_F(FloodTest, IdleConnectionsOfAnotherProcessNeverKeepARequestOut) {
  constexpr int kIdle = kIdleOfAnother;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    std::vector<test::CTestSocket> idle = StartConnections(m_nPort, kIdle);
    // Every connection set up (or already closed by the service for room).
    for (test::CTestSocket& socket : idle) (void)socket.WaitConnected(5000);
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
