/*
 * Plays the service manager, installer and event log in memory. Run is the dispatcher: it takes
 * controls that PostControl queued and hands them to the handler, while the service entry runs on
 * a second thread and reports through SetStatus. One mutex guards the recorded state, and one
 * condition variable wakes both Run and the test's Wait calls. The fault flags are plain public
 * members, so a test sets them before the threads start.
 */
#include "tests/fakes/FakeServicePlatform.h"

#include <algorithm>
#include <thread>

namespace qal {

bool CFakeServicePlatform::Run(const std::string& strName, IServiceHandler& handler) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nRunCalls;
    // The call is counted even when it is refused, and the handler is never touched.
    if (m_bNotStartedByManager) return false;
    // Clears the stop left by an earlier Run, which would otherwise end this one at once. Controls
    // already queued are kept and delivered.
    m_bStopped = false;
  }
  std::thread service([&] {
    handler.ServiceMain();
    // An entry that returns without reporting kStopped still ends the dispatcher loop here.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    m_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [&] { return m_bStopped || !m_queControls.empty(); });
    // A stop wins over waiting controls: those still queued are not handled by this Run.
    if (m_bStopped) break;
    uint32_t dwControl = m_queControls.front();
    m_queControls.pop_front();
    // The handler may call SetStatus, which takes the same mutex, so holding it across the call
    // would deadlock.
    lock.unlock();
    handler.ControlHandler(dwControl);
    lock.lock();
    // Counted only after the handler has returned, so WaitForControlsHandled sees finished work.
    ++m_nControlsHandled;
    m_cv.notify_all();
  }
  // The service thread needs the mutex for its last step, so it must be free before the join.
  lock.unlock();
  service.join();
  return true;
}

bool CFakeServicePlatform::RegisterControlHandler(const std::string& strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_bRegisterFails;
}

void CFakeServicePlatform::SetStatus(const CServiceStatus& status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecStatuses.push_back(status);
  if (status.eState == EServiceState::kStopped) m_bStopped = true;
  m_cv.notify_all();
}

bool CFakeServicePlatform::Create(const std::string& strName, const std::string& strExecutable,
                                  EStartType eStartType) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A duplicate name fails and leaves no entry in m_vecCreates.
  if (!m_setServices.insert(strName).second) return false;
  m_vecCreates.push_back({strName, strExecutable, eStartType});
  return true;
}

EDeleteResult CFakeServicePlatform::Delete(const std::string& strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The missing name is tested before the injected fault, so m_bDeleteFails affects only services
  // that exist.
  if (m_setServices.count(strName) == 0) return EDeleteResult::kNotFound;
  if (m_bDeleteFails) return EDeleteResult::kFailed;
  m_setServices.erase(strName);
  return EDeleteResult::kDeleted;
}

void CFakeServicePlatform::Start(const std::string& strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecStarts.push_back(strName);
}

bool CFakeServicePlatform::Open(const std::string& strSource) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_bOpenLogFails;
}

void CFakeServicePlatform::Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A null insertion is stored as "" with the flag false, which keeps it apart from an insertion
  // that is an empty string.
  m_vecEvents.push_back({wType, dwEventId, pszInsertion ? pszInsertion : "", pszInsertion != nullptr});
}

void CFakeServicePlatform::WriteDebug(const std::string& strText) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vecDebug.push_back(strText);
  m_cv.notify_all();
}

void CFakeServicePlatform::PostControl(uint32_t dwControl) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queControls.push_back(dwControl);
  m_cv.notify_all();
}

// Searches the whole history, not just the latest report, so a state the service has already left
// still counts and a quick change cannot be missed.
bool CFakeServicePlatform::WaitForState(EServiceState eState, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] {
    return std::any_of(m_vecStatuses.begin(), m_vecStatuses.end(),
                       [&](const CServiceStatus& s) { return s.eState == eState; });
  });
}

// The count runs over the object's whole life: after one Run that handled 2 controls, waiting for
// 1 more means passing 3.
bool CFakeServicePlatform::WaitForControlsHandled(size_t nControls, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return m_nControlsHandled >= nControls; });
}

bool CFakeServicePlatform::WaitForDebug(const std::string& strText, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] {
    return std::find(m_vecDebug.begin(), m_vecDebug.end(), strText) != m_vecDebug.end();
  });
}

// Returns a copy made under the lock, so the test can go through it while the service keeps
// reporting.
std::vector<CServiceStatus> CFakeServicePlatform::Statuses() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecStatuses;
}

std::vector<EServiceState> CFakeServicePlatform::States() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<EServiceState> states;
  for (const CServiceStatus& s : m_vecStatuses) states.push_back(s.eState);
  return states;
}

std::vector<CFakeEvent> CFakeServicePlatform::Events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecEvents;
}

std::vector<uint32_t> CFakeServicePlatform::EventIds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint32_t> ids;
  for (const CFakeEvent& e : m_vecEvents) ids.push_back(e.dwEventId);
  return ids;
}

std::vector<CFakeCreate> CFakeServicePlatform::Creates() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecCreates;
}

std::vector<std::string> CFakeServicePlatform::Starts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecStarts;
}

bool CFakeServicePlatform::HasService(const std::string& strName) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_setServices.count(strName) != 0;
}

void CFakeServicePlatform::AddService(const std::string& strName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_setServices.insert(strName);
}

int CFakeServicePlatform::RunCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nRunCalls;
}

}  // namespace qal
