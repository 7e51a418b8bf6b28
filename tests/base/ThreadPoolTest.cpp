// The kept threads: a task never waits for another, and destroying the pool
// waits for no running task. (That it joins the threads that have ended or
// wait shows in the sanitizer runs: a thread still tearing down a library's
// thread-local state as the process ends is reported as a leak there.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/CThreadPool.h"

namespace qal {
namespace {

class CGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_bOpen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bOpen = false;
};

TEST(ThreadPool, ATaskNeverWaitsForAnother) {
  CGate release, secondRan;
  CThreadPool pool(4);
  ASSERT_TRUE(pool.Run([&] { release.Wait(); }));
  ASSERT_TRUE(pool.Run([&] { secondRan.Open(); }));
  EXPECT_TRUE(secondRan.Wait()) << "the second task waited for the first";
  release.Open();
  // The tasks use the gates on this stack: they are done before the gates go.
  EXPECT_TRUE(pool.WaitForTasks(std::chrono::seconds(10)));
}

TEST(ThreadPool, DestructionDoesNotWaitForARunningTask) {
  auto pRelease = std::make_shared<CGate>();
  auto pStarted = std::make_shared<CGate>();
  const auto start = std::chrono::steady_clock::now();
  {
    CThreadPool pool(4);
    ASSERT_TRUE(pool.Run([pRelease, pStarted] {
      pStarted->Open();
      pRelease->Wait(std::chrono::seconds(30));
    }));
    ASSERT_TRUE(pStarted->Wait());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pRelease->Open();  // the let-go thread ends by itself
}

// An owner waits for the tasks that are finishing before it lets the pool go,
// and only for a while for one that does not finish.
TEST(ThreadPool, WaitForTasksWaitsForRunningAndQueuedTasksWithinItsBound) {
  CThreadPool pool(4);
  EXPECT_TRUE(pool.WaitForTasks(std::chrono::milliseconds(0))) << "an unused pool has no task";
  CGate release;
  std::atomic<int> nDone{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      release.Wait();
      ++nDone;
    }));
  }
  EXPECT_FALSE(pool.WaitForTasks(std::chrono::milliseconds(50))) << "three tasks still wait for the gate";
  release.Open();
  EXPECT_TRUE(pool.WaitForTasks(std::chrono::seconds(10)));
  EXPECT_EQ(nDone.load(), 3);
  // Kept threads take the next tasks from the queue; they count until done.
  CGate second;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Run([&] { second.Wait(); }));
  EXPECT_FALSE(pool.WaitForTasks(std::chrono::milliseconds(50)));
  second.Open();
  EXPECT_TRUE(pool.WaitForTasks(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qal
