#include "base/CThreadPool.h"

#include <system_error>
#include <thread>

namespace qal {

CThreadPool::CThreadPool(size_t nKeepIdle) : m_pState(std::make_shared<CState>()) {
  m_pState->nKeepIdle = nKeepIdle;
}

CThreadPool::~CThreadPool() {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->bClosed = true;  // waiting threads end; running ones end after their task
  m_pState->cv.notify_all();
}

bool CThreadPool::Run(std::function<void()> fnTask) {
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (m_pState->nIdle > m_pState->tasks.size()) {
      m_pState->tasks.push_back(std::move(fnTask));
      m_pState->cv.notify_one();
      return true;
    }
  }
  try {
    std::thread(&CThreadPool::Serve, m_pState, std::move(fnTask)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void CThreadPool::Serve(std::shared_ptr<CState> pState, std::function<void()> fnFirst) {
  std::function<void()> fnTask = std::move(fnFirst);
  for (;;) {
    fnTask();
    fnTask = nullptr;
    std::unique_lock<std::mutex> lock(pState->mutex);
    if (pState->bClosed || pState->nIdle >= pState->nKeepIdle) return;
    ++pState->nIdle;
    pState->cv.wait(lock, [&] { return pState->bClosed || !pState->tasks.empty(); });
    --pState->nIdle;
    if (pState->tasks.empty()) return;
    fnTask = std::move(pState->tasks.front());
    pState->tasks.pop_front();
  }
}

}  // namespace qal
