// The service framework over the fake service manager: state sequences,
// control handling, event entries, install and uninstall.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ModulePath.h"
#include "platform/Process.h"
#include "service/CServiceBase.h"
#include "tests/fakes/FakeServicePlatform.h"

namespace qal {
namespace {

using States = std::vector<EServiceState>;
using Ids = std::vector<uint32_t>;

// A service whose work lasts until the stop control (or ends at once when told
// to), and which counts the control operations it receives. It can be told to
// take a stop control at one point of its start, handled to the end before
// the start goes on.
class CTestService : public CServiceBase {
 public:
  // Where the stop comes: a point between the steps, or inside OnInit.
  enum class EStopAt { kNowhere, kHandlerRegistered, kStartPendingReported, kInOnInit, kInitialized, kRunningReported };

  explicit CTestService(CFakeServicePlatform& fake, const std::string& strName = "testsvc")
      : CServiceBase(strName, EStartType::kAuto, fake, fake, fake), m_fake(fake) {}

  bool m_bInitResult = true;
  uint32_t m_nInitError = 0;
  bool m_bEndByItself = false;
  EStopAt m_eStopAt = EStopAt::kNowhere;
  std::atomic<int> m_nInits{0}, m_nStarts{0}, m_nStops{0}, m_nPauses{0}, m_nContinues{0}, m_nInterrogates{0},
      m_nShutdowns{0}, m_nCustom{0};
  std::atomic<bool> m_bRunningAfterStop{true};

 protected:
  bool OnInit() override {
    ++m_nInits;
    if (m_eStopAt == EStopAt::kInOnInit) StopHere();
    SetLastErrorCode(m_nInitError);
    return m_bInitResult;
  }
  void OnStart() override {
    ++m_nStarts;
    if (!m_bEndByItself) CServiceBase::OnStart();  // waits for the running flag to be cleared
  }
  void OnStop() override {
    ++m_nStops;
    m_bRunningAfterStop = IsServiceRunning();
  }
  void OnPause() override { ++m_nPauses; }
  void OnContinue() override { ++m_nContinues; }
  void OnInterrogate() override { ++m_nInterrogates; }
  void OnShutdown() override { ++m_nShutdowns; }
  bool OnCustomControl(uint32_t dwControl) override {
    ++m_nCustom;
    return dwControl == 200;  // the one user-defined code this service knows
  }
  void OnStartStep(EStartStep eStep) override {
    const EStopAt eAt[] = {EStopAt::kHandlerRegistered, EStopAt::kStartPendingReported, EStopAt::kInitialized,
                           EStopAt::kRunningReported};
    if (m_eStopAt == eAt[static_cast<int>(eStep)]) StopHere();
  }

 private:
  void StopHere() {
    m_fake.PostControl(kServiceControlStop);
    EXPECT_TRUE(m_fake.WaitForControlsHandled(1)) << "the stop control was not handled";
  }

  CFakeServicePlatform& m_fake;
};

// Runs the service's dispatcher on a thread of its own, as a process's main thread would.
class CDispatcherThread {
 public:
  explicit CDispatcherThread(CServiceBase& service)
      : m_thread([this, &service] { m_bResult = service.Run(); }) {}
  ~CDispatcherThread() { Join(); }
  bool Join() {
    if (m_thread.joinable()) m_thread.join();
    return m_bResult;
  }

 private:
  std::atomic<bool> m_bResult{false};
  std::thread m_thread;
};

// The stop control, and the pre-shutdown control that comes before the
// system shuts down, stop the service alike; the stop-pending report tells
// how long the stop may take, the stopped report no longer.
TEST(ServiceBaseTest, StopControlReportsStopPendingThenStopped) {
  for (uint32_t dwControl : {kServiceControlStop, kServiceControlPreshutdown}) {
    SCOPED_TRACE(dwControl);
    CFakeServicePlatform fake;
    CTestService service(fake);
    CDispatcherThread dispatcher(service);
    ASSERT_TRUE(fake.WaitForState(EServiceState::kRunning));
    fake.PostControl(dwControl);
    ASSERT_TRUE(dispatcher.Join());

    // Start pending, running, stop pending; then the handler's re-report (stop
    // pending, or stopped when the service thread came first) and the stopped report.
    States states = fake.States();
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(States(states.begin(), states.begin() + 3),
              (States{EServiceState::kStartPending, EServiceState::kRunning, EServiceState::kStopPending}));
    EXPECT_TRUE(states[3] == EServiceState::kStopPending || states[3] == EServiceState::kStopped);
    EXPECT_EQ(states[4], EServiceState::kStopped);
    for (const CServiceStatus& s : fake.Statuses()) {
      EXPECT_EQ(s.dwWin32ExitCode, 0u);
      EXPECT_EQ(s.dwControlsAccepted, kServiceAcceptStop | kServiceAcceptPreshutdown);
      EXPECT_EQ(s.dwServiceType, kServiceWin32OwnProcess);
      EXPECT_EQ(s.dwWaitHint, s.eState == EServiceState::kStopPending ? CServiceBase::kStopWaitHintMs : 0u)
          << ServiceStateName(s.eState);
    }
    EXPECT_EQ(fake.EventIds(), (Ids{kEventStarted, kEventStopped}));
    EXPECT_EQ(service.m_nStops.load(), 1);
    EXPECT_TRUE(service.m_bRunningAfterStop.load()) << "the running flag is cleared after OnStop, not before";
  }
}

// A stop control at each point of the start: what had not begun does not
// begin, the state never goes back from stop pending, OnStop runs once and
// finds the running flag set exactly when running had been reported, and the
// service ends by itself.
TEST(ServiceBaseTest, StopAtEveryPointOfTheStart) {
  using EStopAt = CTestService::EStopAt;
  struct Case {
    const char* pszName;
    EStopAt eStopAt;
    States states;
    Ids events;
    int nInits;
    int nStarts;
    bool bRunningAtStop;
  };
  const States kBeforeRunning = {EServiceState::kStartPending, EServiceState::kStopPending, EServiceState::kStopPending, EServiceState::kStopped};
  const Case cases[] = {
      {"handler registered", EStopAt::kHandlerRegistered,
       {EServiceState::kStopPending, EServiceState::kStopPending, EServiceState::kStopped}, {kEventStopped}, 0, 0, false},
      {"start pending reported", EStopAt::kStartPendingReported, kBeforeRunning, {kEventStopped}, 0, 0, false},
      {"inside OnInit", EStopAt::kInOnInit, kBeforeRunning, {kEventStopped, kEventStarted}, 1, 0, false},
      {"initialized", EStopAt::kInitialized, kBeforeRunning, {kEventStarted, kEventStopped}, 1, 0, false},
      {"running reported", EStopAt::kRunningReported,
       {EServiceState::kStartPending, EServiceState::kRunning, EServiceState::kStopPending, EServiceState::kStopPending, EServiceState::kStopped},
       {kEventStarted, kEventStopped}, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    CFakeServicePlatform fake;
    CTestService service(fake);
    service.m_eStopAt = c.eStopAt;
    EXPECT_TRUE(service.Run());  // returns: the work that began saw the stop
    EXPECT_EQ(fake.States(), c.states);
    EXPECT_EQ(fake.EventIds(), c.events);
    EXPECT_EQ(service.m_nInits.load(), c.nInits);
    EXPECT_EQ(service.m_nStarts.load(), c.nStarts);
    EXPECT_EQ(service.m_nStops.load(), 1);
    EXPECT_EQ(service.m_bRunningAfterStop.load(), c.bRunningAtStop);
    for (const CServiceStatus& s : fake.Statuses()) EXPECT_EQ(s.dwWin32ExitCode, 0u);
  }
}

TEST(ServiceBaseTest, WorkEndingByItselfGoesFromRunningToStopped) {
  CFakeServicePlatform fake;
  CTestService service(fake);
  service.m_bEndByItself = true;
  EXPECT_TRUE(service.Run());
  EXPECT_EQ(fake.States(), (States{EServiceState::kStartPending, EServiceState::kRunning, EServiceState::kStopped}));
  EXPECT_EQ(fake.Statuses().back().dwWin32ExitCode, 0u);
  EXPECT_EQ(fake.EventIds(), (Ids{kEventStarted}));
}

TEST(ServiceBaseTest, FailedInitReportsStoppedTwiceWithItsError) {
  CFakeServicePlatform fake;
  CTestService service(fake);
  service.m_bInitResult = false;
  service.m_nInitError = 13;  // the thread's last error, whatever the platform calls it
  EXPECT_TRUE(service.Run());
  EXPECT_EQ(fake.States(), (States{EServiceState::kStartPending, EServiceState::kStopped, EServiceState::kStopped}));
  EXPECT_EQ(fake.Statuses()[1].dwWin32ExitCode, 13u);
  EXPECT_EQ(fake.Statuses()[2].dwWin32ExitCode, 13u);
  EXPECT_EQ(fake.EventIds(), (Ids{kEventInitFailed}));
  EXPECT_EQ(service.m_nStarts.load(), 0);
}

TEST(ServiceBaseTest, HandlerRegistrationFailureReportsNothing) {
  CFakeServicePlatform fake;
  fake.m_bRegisterFails = true;
  CTestService service(fake);
  EXPECT_TRUE(service.Run());
  EXPECT_TRUE(fake.States().empty());
  EXPECT_EQ(fake.EventIds(), (Ids{kEventRegisterFailed}));
  EXPECT_EQ(service.m_nStarts.load(), 0);
}

TEST(ServiceBaseTest, RunOutsideTheServiceManagerFailsAtOnce) {
  CFakeServicePlatform fake;
  fake.m_bNotStartedByManager = true;
  CTestService service(fake);
  EXPECT_FALSE(service.Run());
  EXPECT_TRUE(fake.States().empty());
  EXPECT_TRUE(fake.Events().empty());
}

TEST(ServiceBaseTest, EntriesAreDroppedWhenTheLogCannotBeOpened) {
  CFakeServicePlatform fake;
  fake.m_bOpenLogFails = true;
  CTestService service(fake);
  service.m_bEndByItself = true;
  EXPECT_TRUE(service.Run());
  EXPECT_TRUE(fake.Events().empty());
  EXPECT_EQ(fake.States().back(), EServiceState::kStopped);
}

// Every control code other than stop: which operation it reaches and whether
// event 106 follows. The status is re-reported unchanged after each.
TEST(ServiceBaseTest, ControlCodesOtherThanStop) {
  struct Case {
    uint32_t dwControl;
    bool bEvent106;
    std::atomic<int> CTestService::*pCounter;  // the operation it must reach, or null
  };
  const Case cases[] = {
      {kServiceControlPause, false, &CTestService::m_nPauses},
      {kServiceControlContinue, false, &CTestService::m_nContinues},
      {kServiceControlInterrogate, false, &CTestService::m_nInterrogates},
      {kServiceControlShutdown, false, &CTestService::m_nShutdowns},
      {0, true, nullptr},
      {6, true, nullptr},
      {127, true, nullptr},
      {128, true, &CTestService::m_nCustom},  // refused by this service
      {200, false, &CTestService::m_nCustom},  // handled by this service
      {255, true, &CTestService::m_nCustom},
  };
  CFakeServicePlatform fake;
  CTestService service(fake);
  CDispatcherThread dispatcher(service);
  ASSERT_TRUE(fake.WaitForState(EServiceState::kRunning));
  size_t nControls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwControl);
    size_t nReports = fake.Statuses().size();
    size_t nEvents = fake.Events().size();
    int nBefore = c.pCounter ? (service.*c.pCounter).load() : 0;
    fake.PostControl(c.dwControl);
    ASSERT_TRUE(fake.WaitForControlsHandled(++nControls));
    std::vector<CServiceStatus> statuses = fake.Statuses();
    ASSERT_EQ(statuses.size(), nReports + 1);
    EXPECT_EQ(statuses.back().eState, EServiceState::kRunning);
    std::vector<CFakeEvent> events = fake.Events();
    if (c.bEvent106) {
      ASSERT_EQ(events.size(), nEvents + 1);
      EXPECT_EQ(events.back().dwEventId, kEventUnhandledControl);
      EXPECT_EQ(events.back().wType, kEventLogErrorType);
      EXPECT_FALSE(events.back().bHasInsertion);
    } else {
      EXPECT_EQ(events.size(), nEvents);
    }
    if (c.pCounter) {
      EXPECT_EQ((service.*c.pCounter).load(), nBefore + 1);
    }
  }
  EXPECT_EQ(service.m_nStops.load(), 0);
  fake.PostControl(kServiceControlStop);
  EXPECT_TRUE(dispatcher.Join());
}

// A service that keeps the base OnStart.
class CSleepingService : public CServiceBase {
 public:
  explicit CSleepingService(CFakeServicePlatform& fake)
      : CServiceBase("sleeper", EStartType::kAuto, fake, fake, fake) {}
};

TEST(ServiceBaseTest, BaseOnStartSleepsUntilStopped) {
  CFakeServicePlatform fake;
  CSleepingService service(fake);
  CDispatcherThread dispatcher(service);
  ASSERT_TRUE(fake.WaitForDebug("Sleeping..."));
  fake.PostControl(kServiceControlStop);
  EXPECT_TRUE(dispatcher.Join());
  EXPECT_EQ(fake.States().back(), EServiceState::kStopped);
  EXPECT_EQ(fake.EventIds(), (Ids{kEventStarted, kEventStopped}));
}

TEST(ServiceBaseTest, InstallCreatesTheServiceOnce) {
  CFakeServicePlatform fake;
  CTestService service(fake);
  ASSERT_TRUE(service.Install());
  ASSERT_EQ(fake.Creates().size(), 1u);
  EXPECT_EQ(fake.Creates()[0].strName, "testsvc");
  EXPECT_EQ(fake.Creates()[0].strExecutable, GetExecutablePath());
  EXPECT_EQ(fake.Creates()[0].eStartType, EStartType::kAuto);
  ASSERT_EQ(fake.Events().size(), 1u);
  EXPECT_EQ(fake.Events()[0].dwEventId, kEventInstalled);
  EXPECT_EQ(fake.Events()[0].wType, kEventLogInformationType);
  EXPECT_EQ(fake.Events()[0].strInsertion, "testsvc");

  EXPECT_FALSE(service.Install()) << "a service that exists is not created again";
  EXPECT_EQ(fake.Events().size(), 1u);
}

TEST(ServiceBaseTest, UninstallOutcomes) {
  struct Case {
    const char* pszName;
    bool bExists;
    bool bDeleteFails;
    bool bResult;
    std::vector<uint32_t> vecEvents;
    uint16_t wType;
  };
  const Case cases[] = {
      {"removed", true, false, true, {kEventUninstalled}, kEventLogInformationType},
      {"missing", false, false, false, {}, 0},
      {"stuck", true, true, false, {kEventUninstallFailed}, kEventLogErrorType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    CFakeServicePlatform fake;
    fake.m_bDeleteFails = c.bDeleteFails;
    if (c.bExists) fake.AddService("testsvc");
    CTestService service(fake);
    EXPECT_EQ(service.Uninstall(), c.bResult);
    EXPECT_EQ(fake.EventIds(), c.vecEvents);
    if (!c.vecEvents.empty()) {
      EXPECT_EQ(fake.Events()[0].wType, c.wType);
      EXPECT_EQ(fake.Events()[0].strInsertion, "testsvc");
    }
  }
}

TEST(ServiceBaseTest, NameIsKeptToSixtyThreeCharacters) {
  CFakeServicePlatform fake;
  CTestService service(fake, std::string(80, 'n'));
  EXPECT_EQ(service.GetName(), std::string(63, 'n'));
}

}  // namespace
}  // namespace qal
