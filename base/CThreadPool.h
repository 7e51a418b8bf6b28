// Threads that are kept for the next task instead of being made for each:
// Run hands a task to a thread that waits for one, or makes a new thread
// when none waits, so a task never waits for another to finish. Up to
// nKeepIdle threads wait once their task is done (blocked, never waking by
// themselves); further ones end. Threads are detached: the pool's state
// lives as long as the last of them, so destroying the pool never waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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

 private:
  struct CState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    size_t nIdle = 0;
    size_t nKeepIdle = 0;
    bool bClosed = false;
  };
  static void Serve(std::shared_ptr<CState> pState, std::function<void()> fnFirst);

  std::shared_ptr<CState> m_pState;
};

}  // namespace qal
