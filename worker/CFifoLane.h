// One vendor library's lane: commands for it run one at a time, in the
// order they arrived. A waiter may give up at a deadline; its place is
// skipped. Only the waiter whose turn comes is woken. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace qal {

class CFifoLane {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for this caller's turn; false (its place given up) when the
  // deadline passes first. On true the caller must call Leave.
  bool Enter(Clock::time_point deadline = Clock::time_point::max());
  void Leave();

  // How many callers wait for their turn now.
  size_t Waiting();

 private:
  // Moves the turn past given-up places and wakes the waiter whose turn it is.
  void PassTurn();

  std::mutex m_mutex;
  uint64_t m_nNext = 0;     // the next ticket handed out
  uint64_t m_nServing = 0;  // the ticket whose turn it is
  bool m_bBusy = false;
  std::set<uint64_t> m_abandoned;
  std::map<uint64_t, std::condition_variable*> m_mapWaiters;  // ticket -> its waiter
};

}  // namespace qal
