// qal-test-service.exe: a service for the SCM tests. It runs under the real
// Service Control Manager through the platform's SCM service manager, reports
// running, writes each control code it receives as a line "control N" to
// test-service.log beside the executable, and stops on the stop control.
// Like the service framework, its entry still works for a moment after it
// has reported stopped; it then writes "entry returned", and main writes
// "run returned" once Run has returned, which must come after it.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host/IServiceManager.h"
#include "platform/ModulePath.h"

namespace {

void WriteLog(const std::string& strLine) {
  std::ofstream(qal::GetExecutableFolder() + "test-service.log", std::ios::app | std::ios::binary) << strLine << "\n";
}

class CTestService final : public qal::IServiceHandler {
 public:
  explicit CTestService(qal::IServiceManager& manager) : m_manager(manager) {}

  void ServiceMain() override {
    if (!m_manager.RegisterControlHandler("qaltestsvc")) return;
    Report(qal::EServiceState::kRunning);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bStop; });
    lock.unlock();
    Report(qal::EServiceState::kStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteLog("entry returned");
  }

  void ControlHandler(uint32_t dwControl) override {
    WriteLog("control " + std::to_string(dwControl));
    if (dwControl != qal::kServiceControlStop) return;
    Report(qal::EServiceState::kStopPending);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cv.notify_all();
  }

 private:
  void Report(qal::EServiceState eState) {
    qal::CServiceStatus status;
    status.eState = eState;
    m_manager.SetStatus(status);
  }

  qal::IServiceManager& m_manager;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bStop = false;
};

}  // namespace

int main() {
  std::unique_ptr<qal::IServiceManager> pManager = qal::CreateScmServiceManager();
  CTestService service(*pManager);
  const bool bRan = pManager->Run("qaltestsvc", service);
  WriteLog("run returned");
  return bRan ? 0 : 1;
}
