/*
 * Gives each caller a rising ticket under one mutex and admits it when its number is served; Leave
 * moves that number on, and PassTurn wakes the matching waiter.
 */
#include "worker/CFifoLane.h"

namespace qal {

void CFifoLane::PassTurn() {
  while (m_abandoned.erase(m_nServing) != 0) ++m_nServing;
  auto it = m_mapWaiters.find(m_nServing);
  if (!m_bBusy && it != m_mapWaiters.end()) it->second->notify_one();
}

bool CFifoLane::Enter(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const uint64_t nTicket = m_nNext++;
  auto turn = [&] { return !m_bBusy && m_nServing == nTicket; };
  if (!turn()) {
    std::condition_variable cv;
    m_mapWaiters[nTicket] = &cv;
    bool bTurn = true;
    if (deadline == Clock::time_point::max()) {
      cv.wait(lock, turn);
    } else {
      bTurn = cv.wait_until(lock, deadline, turn);
    }
    m_mapWaiters.erase(nTicket);
    if (!bTurn) {
      // Without this record the turn would stop at a ticket nobody holds: with 6 given up, Leave
      // after 5 moves to 6 and PassTurn on to 7.
      m_abandoned.insert(nTicket);
      PassTurn();
      return false;
    }
  }
  m_bBusy = true;
  return true;
}

size_t CFifoLane::Waiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mapWaiters.size();
}

void CFifoLane::Leave() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBusy = false;
  ++m_nServing;
  PassTurn();
}

}  // namespace qal
