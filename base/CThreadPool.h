// Threads that are kept for the next task instead of being made for each:
// Run hands a task to a thread that waits for one, or makes a new thread
// when none waits, so a task never waits for another to finish. Up to
// nKeepIdle threads wait once their task is done (blocked, never waking by
// themselves); further ones end.
//
// Destroying the pool never waits for a task: threads still running one are
// let go (the pool's state lives as long as the last of them). Threads that
// have ended, and those that were waiting, are joined, so that nothing they
// keep per thread (a library's thread-local state) is still being torn down
// when the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qal {

class CThreadPool {
 public:
  explicit CThreadPool(size_t nKeepIdle = 16);
  ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Runs fnTask on a pool thread; false when no thread could be made (the
  // caller then runs it itself). fnTask must not throw.
  [[nodiscard]] bool Run(std::function<void()> fnTask);

  // Waits up to timeout until no task runs or waits to be run; true when none
  // does. An owner that is done calls it before letting the pool go, so that a
  // task about to finish is not let go but joined: a let-go thread may still be
  // tearing down its thread-local state when the process ends.
  [[nodiscard]] bool WaitForTasks(std::chrono::milliseconds timeout);

 private:
  struct CState {
    std::mutex mutex;
    std::condition_variable cv;      // a task was queued, or the pool closed
    std::condition_variable cvDone;  // a thread stopped running a task or ended
    std::deque<std::function<void()>> tasks;
    size_t nIdle = 0;
    size_t nRunning = 0;  // threads that run a task (or are about to)
    size_t nKeepIdle = 0;
    bool bClosed = false;
    std::map<std::thread::id, std::thread> live;  // every thread that has not ended
    std::vector<std::thread> ended;               // ended threads, still to be joined
  };
  static void Serve(std::shared_ptr<CState> pState, std::function<void()> fnFirst);
  static void JoinAll(std::vector<std::thread>& threads);

  std::shared_ptr<CState> m_pState;
};

}  // namespace qal
