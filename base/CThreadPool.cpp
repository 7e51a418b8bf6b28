#include "base/CThreadPool.h"

#include <chrono>
#include <system_error>

namespace qal {
namespace {

// How long destruction waits for waiting threads to wake and end; it never
// waits for a running task.
constexpr auto kEndWait = std::chrono::seconds(2);

}  // namespace

CThreadPool::CThreadPool(size_t nKeepIdle) : m_pState(std::make_shared<CState>()) {
  m_pState->nKeepIdle = nKeepIdle;
}

CThreadPool::~CThreadPool() {
  std::vector<std::thread> ended;
  {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    m_pState->bClosed = true;  // waiting threads end; running ones end after their task
    m_pState->cv.notify_all();
    m_pState->cvDone.wait_for(lock, kEndWait, [&] { return m_pState->live.size() == m_pState->nRunning; });
    for (auto& entry : m_pState->live) entry.second.detach();
    ended.swap(m_pState->ended);
  }
  JoinAll(ended);
}

bool CThreadPool::Run(std::function<void()> fnTask) {
  std::vector<std::thread> ended;
  bool bRun = true;
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    ended.swap(m_pState->ended);
    if (m_pState->nIdle > m_pState->tasks.size()) {
      m_pState->tasks.push_back(std::move(fnTask));
      m_pState->cv.notify_one();
    } else {
      try {
        // Made under the lock, so the thread is in the map before it can look for itself there.
        std::thread thread(&CThreadPool::Serve, m_pState, std::move(fnTask));
        const std::thread::id id = thread.get_id();
        m_pState->live.emplace(id, std::move(thread));
        ++m_pState->nRunning;
      } catch (const std::system_error&) {
        bRun = false;
      }
    }
  }
  JoinAll(ended);
  return bRun;
}

bool CThreadPool::WaitForTasks(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_pState->mutex);
  return m_pState->cvDone.wait_for(lock, timeout,
                                   [&] { return m_pState->nRunning == 0 && m_pState->tasks.empty(); });
}

void CThreadPool::Serve(std::shared_ptr<CState> pState, std::function<void()> fnFirst) {
  std::function<void()> fnTask = std::move(fnFirst);
  std::unique_lock<std::mutex> lock(pState->mutex, std::defer_lock);
  for (;;) {
    fnTask();
    fnTask = nullptr;
    lock.lock();
    --pState->nRunning;
    pState->cvDone.notify_all();
    if (pState->bClosed || pState->nIdle >= pState->nKeepIdle) break;
    ++pState->nIdle;
    pState->cv.wait(lock, [&] { return pState->bClosed || !pState->tasks.empty(); });
    --pState->nIdle;
    if (pState->tasks.empty()) break;
    fnTask = std::move(pState->tasks.front());
    pState->tasks.pop_front();
    ++pState->nRunning;
    lock.unlock();
  }
  // Hands this thread's own object over to be joined by the pool.
  const auto it = pState->live.find(std::this_thread::get_id());
  if (it != pState->live.end()) {
    pState->ended.push_back(std::move(it->second));
    pState->live.erase(it);
  }
  pState->cvDone.notify_all();
}

void CThreadPool::JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace qal
