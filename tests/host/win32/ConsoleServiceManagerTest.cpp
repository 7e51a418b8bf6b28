// The console service manager on Windows: Ctrl+C on the process's console
// becomes one stop control, delivered on Run's thread, and Run returns once
// the service has stopped.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/IServiceManager.h"
#include "tests/fakes/win32/TestConsole.h"

namespace qal {
namespace {

// Stands in for a real service. ServiceMain blocks on m_cv until ControlHandler has counted a
// stop, so the manager has to call the two on different threads; on one thread the stop could not
// be delivered.
class CStoppableService final : public IServiceHandler {
 public:
  explicit CStoppableService(IServiceManager& manager) : m_manager(manager) {}

  void ServiceMain() override {
    Report(EServiceState::kRunning);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bRunning = true;
    m_cv.notify_all();
    // The predicate is tested before sleeping, so a stop that arrives between the kRunning report
    // and this wait is not lost.
    m_cv.wait(lock, [this] { return m_nStops > 0; });
    // Released first so that SetStatus is not called with m_mutex held, which ControlHandler also
    // takes.
    lock.unlock();
    Report(EServiceState::kStopped);
  }

  void ControlHandler(EServiceControl eControl) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (eControl == EServiceControl::kStop) ++m_nStops;
    m_controlThread = std::this_thread::get_id();
    m_cv.notify_all();
  }

  bool WaitRunning() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_bRunning; });
  }

  // A count, not a flag, so that a stop delivered twice fails the test.
  int m_nStops = 0;
  std::thread::id m_controlThread;

 private:
  void Report(qal::EServiceState eState) {
    CServiceStatus status;
    status.eState = eState;
    m_manager.SetStatus(status);
  }

  IServiceManager& m_manager;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bRunning = false;
};

TEST(Win32ConsoleServiceManager, CtrlCStopsTheService) {
  if (!test::EnsureConsole()) GTEST_SKIP() << "no console to send Ctrl+C on";
  std::unique_ptr<IServiceManager> pManager = CreateConsoleServiceManager();
  CStoppableService service(*pManager);
  std::thread::id runThread;
  std::atomic<bool> bRan{false};
  std::thread runner([&] {
    runThread = std::this_thread::get_id();
    bRan = pManager->Run("console-test", service);
  });
  ASSERT_TRUE(service.WaitRunning());
  // Sent only after WaitRunning, because Windows' default handling of Ctrl+C ends the process.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  // After the join, runThread and the service's fields can be read without a lock.
  runner.join();
  EXPECT_TRUE(bRan.load());
  EXPECT_EQ(service.m_nStops, 1);
  EXPECT_EQ(service.m_controlThread, runThread);
}

}  // namespace
}  // namespace qal
