#include "worker/CFifoLane.h"

namespace qal {

void CFifoLane::SkipAbandoned() {
  while (m_abandoned.erase(m_nServing) != 0) ++m_nServing;
}

bool CFifoLane::Enter(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const uint64_t nTicket = m_nNext++;
  auto turn = [&] { return !m_bBusy && m_nServing == nTicket; };
  const bool bTurn = deadline == Clock::time_point::max() ? (m_cv.wait(lock, turn), true)
                                                           : m_cv.wait_until(lock, deadline, turn);
  if (!bTurn) {
    m_abandoned.insert(nTicket);
    SkipAbandoned();
    m_cv.notify_all();
    return false;
  }
  m_bBusy = true;
  return true;
}

void CFifoLane::Leave() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bBusy = false;
  ++m_nServing;
  SkipAbandoned();
  m_cv.notify_all();
}

}  // namespace qal
