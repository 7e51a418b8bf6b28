// A wake-up call between threads: Set wakes the one thread in Wait, or, when
// nobody waits yet, the next Wait returns at once. Wait consumes the call, so
// a waiter that finds nothing changed goes back to sleep instead of spinning.
// Any thread may call Set; waiting costs no wake-ups of its own.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qal {

class CAutoResetEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    m_cv.notify_one();
  }
  // Blocks until Set has been called since the last Wait returned.
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bSet; });
    m_bSet = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSet = false;
};

}  // namespace qal
