// A library's lane: commands run one at a time in the order they came, and a
// waiter that gives up loses its place without holding up the ones behind it.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "worker/CFifoLane.h"

namespace qal {
namespace {

TEST(FifoLane, RunsInArrivalOrderAndSkipsAWaiterThatGaveUp) {
  CFifoLane lane;
  ASSERT_TRUE(lane.Enter());
  std::mutex mutex;
  std::vector<int> vecOrder;
  std::vector<std::thread> vecThreads;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) {
      // A deadline already past: the lane is busy, so this caller gives up its place at once.
      EXPECT_FALSE(lane.Enter(CFifoLane::Clock::now()));
    }
    vecThreads.emplace_back([&, i] {
      ASSERT_TRUE(lane.Enter());
      {
        std::lock_guard<std::mutex> lock(mutex);
        vecOrder.push_back(i);
      }
      lane.Leave();
    });
    while (lane.Waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();  // it holds its place
  }
  lane.Leave();
  for (std::thread& thread : vecThreads) thread.join();
  EXPECT_EQ(vecOrder, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ASSERT_TRUE(lane.Enter(CFifoLane::Clock::now()));  // free again
  lane.Leave();
}

}  // namespace
}  // namespace qal
