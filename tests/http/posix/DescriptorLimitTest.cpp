// An accept that fails for want of descriptors: POSIX descriptor limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/CUniqueFd.h"
#include "tests/http/LimitedServer.h"

namespace qal {
namespace {

using std::chrono::milliseconds;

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
