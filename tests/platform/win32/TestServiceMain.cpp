// qal-test-service.exe: a service for the SCM tests. It runs under the real
// Service Control Manager through the platform's SCM service manager, reports
// running, writes each control code it receives as a line "control N" to
// test-service.log beside the executable, and stops on the stop control.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/IServiceManager.h"
#include "platform/ModulePath.h"

namespace {

class CTestService final : public qal::IServiceHandler {
 public:
  explicit CTestService(qal::IServiceManager& manager) : m_manager(manager) {}

  void ServiceMain() override {
    if (!m_manager.RegisterControlHandler("qaltestsvc")) return;
    Report(qal::kServiceRunning);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bStop; });
    lock.unlock();
    Report(qal::kServiceStopped);
  }

  void ControlHandler(uint32_t dwControl) override {
    std::ofstream(qal::GetExecutableFolder() + "test-service.log", std::ios::app | std::ios::binary) << "control " << dwControl << "\n";
    if (dwControl != qal::kServiceControlStop) return;
    Report(qal::kServiceStopPending);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cv.notify_all();
  }

 private:
  void Report(uint32_t dwState) {
    qal::CServiceStatus status;
    status.dwCurrentState = dwState;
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
  return pManager->Run("qaltestsvc", service) ? 0 : 1;
}
