// The key service over the fake platform and a fake web server: the settings
// it reads, the watch of the server and the stop sequence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/IniFile.h"
#include "platform/ILibraryLoader.h"
#include "service/CQalService.h"
#include "tests/fakes/FakeServicePlatform.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

// Every fake server alive, so that a use after destruction is seen.
class CServerRegistry {
 public:
  void Add(const void* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setAlive.insert(p);
  }
  void Remove(const void* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setAlive.erase(p);
  }
  void Check(const void* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_setAlive.count(p) == 0) ++m_nUseAfterFree;
  }
  int m_nUseAfterFree = 0;  // read after the threads are joined

 private:
  std::mutex m_mutex;
  std::set<const void*> m_setAlive;
};

// Set by the fake server's Start; the test waits for it rather than polling.
class CStartedSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    m_cv.notify_all();
  }
  // True once Set has been called; false when 10 s pass first.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_bSet; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSet = false;
};

struct CServerScript {
  bool bStartFails = false;      // the thread is never created
  bool bEndsByItself = false;    // the thread ends right after it started (port taken)
  bool bNoListener = false;      // the listener could not be set up, but the thread has not ended yet
  std::function<void()> onDestroy;
  CStartedSignal* pStarted = nullptr;  // set once Start has run
};

class CFakeWebServer;

// Lets a test end the running fake server's thread as if it had stopped by itself.
struct CServerHandle {
  std::mutex mutex;
  std::function<void()> fnEnd;  // empty until a server has started
};

class CFakeWebServer final : public IWebServer {
 public:
  CFakeWebServer(CServerRegistry& registry, const CServerScript& script, CServerHandle& handle)
      : m_registry(registry), m_script(script), m_handle(handle) {
    m_registry.Add(this);
  }
  ~CFakeWebServer() override {
    {
      std::lock_guard<std::mutex> lock(m_handle.mutex);
      m_handle.fnEnd = nullptr;
    }
    m_registry.Remove(this);
    if (m_script.onDestroy) m_script.onDestroy();
  }
  bool Start() override {
    m_registry.Check(this);
    if (m_script.bStartFails) return false;
    m_bRunning = !m_script.bEndsByItself;
    if (!m_bRunning && m_fnOnEnded) m_fnOnEnded();
    {
      std::lock_guard<std::mutex> lock(m_handle.mutex);
      m_handle.fnEnd = [this] { EndThread(); };
    }
    if (m_script.pStarted) m_script.pStarted->Set();
    return true;
  }
  bool IsRunning() const override {
    m_registry.Check(this);
    return m_bRunning;
  }
  bool Stop() override {
    m_registry.Check(this);
    EndThread();
    return true;
  }
  int GetBoundPort() const override { return m_bRunning && !m_script.bNoListener ? 8080 : 0; }
  void SetOnEnded(std::function<void()> fnOnEnded) override { m_fnOnEnded = std::move(fnOnEnded); }

 private:
  // As the real server's thread ends: not running any more, then the notice.
  void EndThread() {
    if (m_bRunning.exchange(false) && m_fnOnEnded) m_fnOnEnded();
  }

  CServerRegistry& m_registry;
  CServerScript m_script;
  CServerHandle& m_handle;
  std::atomic<bool> m_bRunning{false};
  std::function<void()> m_fnOnEnded;
};

// Records what the service asked the factory for.
struct CFactoryLog {
  std::string strHost;
  int nPort = -1;
  std::string strDefaultPin;
  int nCalls = 0;
};

class CQalServiceTest : public ::testing::Test {
 protected:
  WebServerFactory Factory() {
    return [this](const CIniFile& ini, const std::string& strHost, int nPort, const WarningLog&) {
      ++m_log.nCalls;
      m_log.strHost = strHost;
      m_log.nPort = nPort;
      m_log.strDefaultPin = ini.GetString("device", "defaultpin", "");
      return std::make_unique<CFakeWebServer>(m_registry, m_script, m_handle);
    };
  }
  std::unique_ptr<CQalService> MakeService() {
    return std::make_unique<CQalService>(m_fake, m_fake, m_fake, SystemLibraryLoader(), m_dir.Path() + "/", Factory());
  }

  CTempDir m_dir;
  CFakeServicePlatform m_fake;
  CServerRegistry m_registry;
  CServerScript m_script;
  CServerHandle m_handle;
  CFactoryLog m_log;
};

TEST_F(CQalServiceTest, SettingsFromConfigIni) {
  struct Case {
    const char* pszName;
    const char* pszConfig;  // null: no config.ini
    const char* pszHost;
    int nPort;
  };
  const Case cases[] = {
      {"no file", nullptr, "127.0.0.1, ::1", 9123},
      {"empty file", "", "127.0.0.1, ::1", 9123},
      {"port set", "[setting]\nport=8080\n", "127.0.0.1, ::1", 8080},
      {"key in another section", "[other]\nport=8080\nhost=0.0.0.0\n", "127.0.0.1, ::1", 9123},
      {"host set", "[Setting]\nHost = 0.0.0.0\nport=9200\n", "0.0.0.0", 9200},
      {"host list", "[setting]\nhost=127.0.0.1 [::1]\n", "127.0.0.1 [::1]", 9123},
      {"port above 65535 passes whole", "[setting]\nport=74659\n", "127.0.0.1, ::1", 74659},
      {"port not a number", "[setting]\nport=abc\n", "127.0.0.1, ::1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::remove(m_dir.File("config.ini").c_str());
    if (c.pszConfig) m_dir.Write("config.ini", c.pszConfig);
    std::unique_ptr<CQalService> service = MakeService();
    service->CreateServer();
    EXPECT_EQ(m_log.strHost, c.pszHost);
    EXPECT_EQ(m_log.nPort, c.nPort);
  }
}

// A config.ini that another user could have written is not read: the
// defaults hold, and event 111 names the file and says why. A setting there
// could point the service at a vendor library of that user's choosing.
TEST_F(CQalServiceTest, AConfigIniOthersCanWriteGivesTheDefaults) {
  m_dir.Write("config.ini", "[setting]\nport=8080\n[device]\ndefaultpin=12345678\n");
  chmod(m_dir.File("config.ini").c_str(), 0664);
  MakeService()->CreateServer();
  EXPECT_EQ(m_log.nPort, 9123);
  EXPECT_EQ(m_log.strDefaultPin, "");
  std::vector<CFakeEvent> events = m_fake.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dwEventId, kEventFileRefused);
  EXPECT_EQ(events[0].wType, kEventLogWarningType);
  EXPECT_NE(events[0].strInsertion.find(m_dir.File("config.ini") + " is writable by its group"), std::string::npos)
      << events[0].strInsertion;

  // Put right, it is read again.
  chmod(m_dir.File("config.ini").c_str(), 0644);
  MakeService()->CreateServer();
  EXPECT_EQ(m_log.nPort, 8080);
}

TEST_F(CQalServiceTest, TheServerSeesTheSameSettingsFile) {
  m_dir.Write("config.ini", "[setting]\nport=8080\n[device]\ndefaultpin=12345678\n");
  MakeService()->CreateServer();
  EXPECT_EQ(m_log.strDefaultPin, "12345678");
}

// A server that cannot be started, or whose thread ends at once without a
// listener (the port is taken), fails the start: the service is never
// reported running (event 104), so the service manager sees a failed start.
// A server that ends by itself later is in the next test.
TEST_F(CQalServiceTest, AServerThatCannotListenIsNeverReportedRunning) {
  for (bool bStartFails : {false, true}) {
    SCOPED_TRACE(bStartFails ? "start fails" : "thread ends at once");
    CFakeServicePlatform fake;
    m_script = CServerScript{};
    m_script.bStartFails = bStartFails;
    m_script.bEndsByItself = !bStartFails;
    CQalService service(fake, fake, fake, SystemLibraryLoader(), m_dir.Path() + "/", Factory());
    EXPECT_TRUE(service.Run());
    EXPECT_EQ(fake.States(), (std::vector<EServiceState>{EServiceState::kStartPending, EServiceState::kStopped, EServiceState::kStopped}));
    EXPECT_EQ(fake.EventIds(), (std::vector<uint32_t>{kEventInitFailed}));
  }
  EXPECT_EQ(m_registry.m_nUseAfterFree, 0);
}

// The watch sleeps until it is woken: a server thread that ends later, with
// no stop control, must still end OnStart. The service says where it listens
// once the listener is bound; when it is not (Start returns before such a
// thread has ended), it says nothing of the kind and is never reported running.
TEST_F(CQalServiceTest, ServiceStopsWhenTheServerThreadEndsLater) {
  for (bool bNoListener : {false, true}) {
    SCOPED_TRACE(bNoListener ? "no listener" : "listening");
    CFakeServicePlatform fake;
    CStartedSignal started;
    m_script = CServerScript{};
    m_script.bNoListener = bNoListener;
    m_script.pStarted = &started;
    CQalService service(fake, fake, fake, SystemLibraryLoader(), m_dir.Path() + "/", Factory());
    std::thread dispatcher([&] { EXPECT_TRUE(service.Run()); });
    ASSERT_TRUE(started.Wait());
    // With a listener the service reports running once Start has returned; the
    // thread ends after that (ended sooner, the start itself would fail).
    if (!bNoListener) ASSERT_TRUE(fake.WaitForState(EServiceState::kRunning, std::chrono::seconds(10)));
    // The server's thread is alive until the test ends it: only its end can wake the watch.
    {
      std::lock_guard<std::mutex> lock(m_handle.mutex);
      ASSERT_TRUE(m_handle.fnEnd);
      m_handle.fnEnd();
    }
    bool bStopped = fake.WaitForState(EServiceState::kStopped, std::chrono::seconds(10));
    if (!bStopped) fake.PostControl(EServiceControl::kStop);  // so that the join below ends
    dispatcher.join();
    EXPECT_TRUE(bStopped) << "the watch missed the end of the server thread";
    EXPECT_EQ(fake.EventIds(), (std::vector<uint32_t>{bNoListener ? kEventInitFailed : kEventStarted}));
    EXPECT_EQ(fake.States().at(1), bNoListener ? EServiceState::kStopped : EServiceState::kRunning);
    EXPECT_EQ(fake.WaitForDebug("listening on 127.0.0.1:8080", std::chrono::milliseconds(0)), !bNoListener);
    EXPECT_FALSE(fake.WaitForDebug("listening on 127.0.0.1:0", std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(m_registry.m_nUseAfterFree, 0);
}

TEST_F(CQalServiceTest, StopDestroysTheServerBeforeTheStopEvent) {
  std::vector<uint32_t> vecEventsAtDestroy;
  bool bDestroyed = false;
  m_script.onDestroy = [&] {
    vecEventsAtDestroy = m_fake.EventIds();
    bDestroyed = true;
  };
  CStartedSignal started;
  m_script.pStarted = &started;
  std::unique_ptr<CQalService> service = MakeService();
  std::thread dispatcher([&] { EXPECT_TRUE(service->Run()); });
  ASSERT_TRUE(m_fake.WaitForState(EServiceState::kRunning));
  // Wait until the server has started.
  ASSERT_TRUE(started.Wait());
  m_fake.PostControl(EServiceControl::kStop);
  dispatcher.join();
  ASSERT_TRUE(bDestroyed);
  EXPECT_EQ(vecEventsAtDestroy, (std::vector<uint32_t>{kEventStarted}));
  EXPECT_EQ(m_fake.EventIds(), (std::vector<uint32_t>{kEventStarted, kEventStopped}));
  // The watch wakes as soon as the server is gone, yet the stop's own reports come first.
  EXPECT_EQ(m_fake.States(), (std::vector<EServiceState>{EServiceState::kStartPending, EServiceState::kRunning, EServiceState::kStopPending,
                                                    EServiceState::kStopPending, EServiceState::kStopped}));
  EXPECT_EQ(m_registry.m_nUseAfterFree, 0);
}

// Gives the test access to the two operations the framework calls.
class CExposedQalService : public CQalService {
 public:
  using CQalService::CQalService;
  using CQalService::OnStart;
  using CQalService::OnStop;
};

TEST_F(CQalServiceTest, StopBeforeTheServerExistsKeepsItFromStarting) {
  CExposedQalService service(m_fake, m_fake, m_fake, SystemLibraryLoader(), m_dir.Path() + "/", Factory());
  service.OnStop();
  service.OnStart();  // returns at once instead of watching a server nobody will stop
  EXPECT_LE(m_log.nCalls, 1);
  EXPECT_EQ(m_registry.m_nUseAfterFree, 0);
}

// The watch's look at the server and the destruction in OnStop on another
// thread, many times over: the watch must never touch a destroyed server, and
// every OnStart must return. Built under -fsanitize=thread this also shows any
// unguarded access.
TEST_F(CQalServiceTest, WatchAndStopDoNotInterleave) {
  for (int i = 0; i < 300; ++i) {
    CExposedQalService service(m_fake, m_fake, m_fake, SystemLibraryLoader(), m_dir.Path() + "/", Factory());
    std::thread watch([&] { service.OnStart(); });
    if (i % 3 == 1) std::this_thread::yield();
    if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
    service.OnStop();
    watch.join();
  }
  EXPECT_EQ(m_registry.m_nUseAfterFree, 0);
}

}  // namespace
}  // namespace qal
