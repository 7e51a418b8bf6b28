#include "worker/CKeyRunner.h"

#include <atomic>
#include <condition_variable>
#include <latch>
#include <vector>

#include "device/CDeviceEnv.h"
#include "device/LibraryChoice.h"
#include "operations/FormatField.h"
#include "platform/FileVersion.h"
#include "platform/ILibraryLoader.h"
#include "platform/WorkerProcess.h"
#include "protocol/CustomStr.h"
#include "protocol/ResponseBuilder.h"
#include "worker/CFifoLane.h"
#include "worker/CLibraryWorker.h"

namespace qal {
namespace {

// How long a shutdown waits for the listings still finishing.
constexpr std::chrono::milliseconds kListingEndWait{1000};
// How long "usbkey" leaves out a library whose last command timed out.
constexpr auto kSkipAfterTimeout = std::chrono::seconds(60);
// What "usbkey" may take beyond the time-out.
constexpr auto kListingGrace = std::chrono::seconds(1);

// The errcode of a listing whose library could not be bound.
const std::string& UnboundStatus() {
  static const std::string s_strStatus = [] {
    std::string strStatus;
    FormatStatus(strStatus, QAL_LIBRARY_NOT_BOUND);
    return strStatus;
  }();
  return s_strStatus;
}

}  // namespace

// One listing of a library's keys that several "usbkey" requests share: all
// that arrive before it starts take its result.
struct CListing {
  std::mutex mutex;
  std::condition_variable cv;
  bool bDone = false;
  bool bRan = false;
  CRequestRecord result;
};

// A library that could not be loaded or bound when "usbkey" last asked it,
// and the version of the file at its path before that listing. While the
// file stays as it was, the loader would refuse it again (ILibraryLoader.h),
// so "usbkey" answers for it without a turn on its lane or a message to its
// worker; a file that appears or changes, or kRetryAfter, ends that.
struct CUnbound {
  using Clock = CKeyRunner::Clock;

  std::mutex mutex;
  bool bKnown = false;  // guarded by mutex, like the rest
  CFileVersion version;
  Clock::time_point at;

  bool StillUnbound(const std::string& strPath, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!bKnown || now - at >= kRetryAfter) return false;
    CFileVersion current;
    (void)FileVersionOf(strPath, current);  // all zero when there is no file
    return current == version;
  }
  void Remember(const CFileVersion& before, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex);
    bKnown = true;
    version = before;
    at = when;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex);
    bKnown = false;
  }
};

struct CKeyRunner::CLibrary {
  std::string strPath;
  CFifoLane lane;
  CUnbound unbound;
  std::mutex mutexListing;
  std::shared_ptr<CListing> pNextListing;  // the listing not started yet, guarded by mutexListing
  std::unique_ptr<CLibraryWorker> pWorker;  // when isolated
  std::atomic<Clock::rep> lastTimeout{0};   // steady clock ticks of the last timed-out command; 0: none
};

CDeviceConfig ConfigWithPaths(const CDeviceEnv& env) {
  CDeviceConfig config = env.Config();
  config.strSkfAppFile = env.LibraryPath(config.strSkfAppFile);
  config.strSmartCtcApiHidFile = env.LibraryPath(config.strSmartCtcApiHidFile);
  config.strMrvcaCspFile = env.LibraryPath(config.strMrvcaCspFile);
  for (auto& [strKey, strFile] : config.vecMoreLibraries) strFile = env.LibraryPath(strFile);
  return config;
}

CKeyRunner::CKeyRunner(std::shared_ptr<CDeviceEnv> pEnv, CKeyRunnerSettings settings)
    : m_pEnv(std::move(pEnv)), m_settings(std::move(settings)) {
  if (m_settings.fnLog) {
    auto fnLog = m_settings.fnLog;
    m_pEnv->SetNotice([fnLog](const std::string& strText) { fnLog(kEventLibrarySignature, strText); });
  }
  if (m_settings.bIsolate && !WorkerProcessesSupported()) {
    m_settings.bIsolate = false;
    if (m_settings.fnLog) {
      m_settings.fnLog(kEventWorkerEnded,
                       "[device] isolate = yes: worker processes are not available on this platform yet; "
                       "vendor libraries are called in the service's own process");
    }
  }
}

CKeyRunner::~CKeyRunner() { Shutdown(); }

void CKeyRunner::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bShutDown = true;
    for (auto& [strPath, pLibrary] : m_mapLibraries) {
      if (pLibrary->pWorker) pLibrary->pWorker->Shutdown();
    }
  }
  // With the workers ended, the listings still asking them have their answer:
  // their threads are joined when the pool goes, not let go (see CThreadPool).
  (void)m_pool.WaitForTasks(kListingEndWait);
}

CKeyRunner::CLibrary& CKeyRunner::LibraryOf(const CLibrarySlot& slot) {
  const std::string strPath = m_pEnv->LibraryPath(slot.strFile);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::unique_ptr<CLibrary>& pLibrary = m_mapLibraries[strPath];
  if (!pLibrary) {
    pLibrary = std::make_unique<CLibrary>();
    pLibrary->strPath = strPath;
    if (m_settings.bIsolate) {
      pLibrary->pWorker = std::make_unique<CLibraryWorker>(CWorkerSettings{
          slot.strKey, strPath, ConfigWithPaths(*m_pEnv), m_settings.strExe, m_settings.timeout, m_settings.fnLog});
      if (m_bShutDown) pLibrary->pWorker->Shutdown();
    }
  }
  return *pLibrary;
}

bool CKeyRunner::RunOnLibrary(CLibrary& library, const CLibrarySlot& slot, EKeyOp op, CRequestRecord& record,
                              Clock::time_point deadline, const std::function<void()>& fnStarted) {
  if (!library.lane.Enter(deadline)) return false;
  struct CLeave {
    CFifoLane& lane;
    ~CLeave() { lane.Leave(); }
  } leave{library.lane};
  if (fnStarted) fnStarted();
  if (record.fnPageWaiting && !record.fnPageWaiting()) return false;
  if (!library.pWorker) {
    RunKeyOp(*m_pEnv, slot, op, record);
    return true;
  }
  const EWorkerResult result = library.pWorker->Run(op, record, deadline);
  if (result == EWorkerResult::kAnswered) return true;
  if (result == EWorkerResult::kTimedOut) library.lastTimeout.store(Clock::now().time_since_epoch().count());
  FormatStatus(record.errcode, result == EWorkerResult::kTimedOut ? QAL_LIBRARY_TIMEOUT : QAL_LIBRARY_ENDED);
  // assign(1, ...) rather than = "0": GCC 12 warns falsely (-Wrestrict) on the literal here.
  if (op == EKeyOp::kGetSig || op == EKeyOp::kVerify) record.pinrtry.assign(1, '0');
  return true;
}

void CKeyRunner::RunForKey(EKeyOp op, CRequestRecord& record) {
  const CLibrarySlot slot = LibraryFor(record.manufac, m_pEnv->Config());
  if (!RunOnLibrary(LibraryOf(slot), slot, op, record, Clock::time_point::max())) {
    FormatStatus(record.errcode, QAL_LIBRARY_ENDED);  // not run: nobody reads this reply
  }
}

void CKeyRunner::ListLibrary(CLibrary& library, const CLibrarySlot& slot, CRequestRecord& part,
                             Clock::time_point deadline) {
  std::shared_ptr<CListing> pListing;
  bool bLeader = false;
  {
    std::lock_guard<std::mutex> lock(library.mutexListing);
    if (!library.pNextListing) {
      library.pNextListing = std::make_shared<CListing>();
      bLeader = true;
    }
    pListing = library.pNextListing;
  }
  if (bLeader) {
    // Once it has started, later requests wait for a listing of their own.
    auto started = [&library, &pListing] {
      std::lock_guard<std::mutex> lock(library.mutexListing);
      if (library.pNextListing == pListing) library.pNextListing.reset();
    };
    // The version comes first: a file that appears during the listing makes a new one.
    CFileVersion before;
    (void)FileVersionOf(library.strPath, before);
    const Clock::time_point asked = Clock::now();
    const bool bRan = RunOnLibrary(library, slot, EKeyOp::kListDevices, pListing->result, deadline, started);
    started();  // also when its turn never came
    if (bRan && pListing->result.errcode == UnboundStatus()) {
      library.unbound.Remember(before, asked);
    } else if (bRan) {
      library.unbound.Forget();
    }
    {
      std::lock_guard<std::mutex> lock(pListing->mutex);
      pListing->bDone = true;
      pListing->bRan = bRan;
    }
    pListing->cv.notify_all();
  } else {
    std::unique_lock<std::mutex> lock(pListing->mutex);
    if (deadline == Clock::time_point::max()) {
      pListing->cv.wait(lock, [&] { return pListing->bDone; });
    } else if (!pListing->cv.wait_until(lock, deadline, [&] { return pListing->bDone; })) {
      return;
    }
  }
  // A done listing never changes again (its waiters saw bDone under the
  // mutex), so the many waiters woken at once copy it without the lock.
  if (pListing->bRan) part.devices = pListing->result.devices;
}

void CKeyRunner::ListAll(CRequestRecord& record) {
  FormatStatus(record.errcode, 0);
  if (record.fnPageWaiting && !record.fnPageWaiting()) return;
  const Clock::time_point now = Clock::now();
  const Clock::time_point deadline =
      m_settings.bIsolate ? now + m_settings.timeout + kListingGrace : Clock::time_point::max();
  const std::vector<CLibrarySlot> vecSlots = ConfiguredLibraries(m_pEnv->Config());
  std::vector<CRequestRecord> vecParts(vecSlots.size());
  std::vector<CLibrary*> vecAsked;
  for (size_t i = 0; i < vecSlots.size(); ++i) {
    CLibrary& library = LibraryOf(vecSlots[i]);
    const Clock::rep lastTimeout = library.lastTimeout.load();
    const bool bSkipped =
        (lastTimeout != 0 && now - Clock::time_point(Clock::duration(lastTimeout)) < kSkipAfterTimeout) ||
        library.unbound.StillUnbound(library.strPath, now);
    vecAsked.push_back(bSkipped ? nullptr : &library);
  }
  // Every library asked but the last one is asked on a pool thread, the last
  // one on this thread (with one library asked, no other thread takes part);
  // a task the pool cannot take runs here too.
  size_t nLastAsked = vecSlots.size();
  for (size_t i = 0; i < vecSlots.size(); ++i) {
    if (vecAsked[i] != nullptr) nLastAsked = i;
  }
  std::latch done(static_cast<std::ptrdiff_t>(vecSlots.size()));
  for (size_t i = 0; i < vecSlots.size(); ++i) {
    auto run = [this, &vecAsked, &vecSlots, &vecParts, &done, i, deadline] {
      if (vecAsked[i] != nullptr) {
        ListLibrary(*vecAsked[i], vecSlots[i], vecParts[i], deadline);
      }
      done.count_down();
    };
    if (vecAsked[i] == nullptr || i == nLastAsked || !m_pool.Run(run)) run();
  }
  done.wait();
  for (CRequestRecord& part : vecParts) {
    for (CDeviceEntry& entry : part.devices) record.devices.push_back(std::move(entry));
  }
}

CCommandTable RunnerCommands(std::shared_ptr<CKeyRunner> pRunner) {
  return {
      {"getcer", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kGetCer, r); }, kReplyCerdata},
      {"getsig", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kGetSig, r); },
       kReplyPinrtry | kReplySigndst},
      {"verify", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kVerify, r); }, kReplyPinrtry},
      {"usbkey", [pRunner](CRequestRecord& r) { pRunner->ListAll(r); }, kReplyDevices, nullptr, true},
      {"customstr", nullptr, 0, &CustomStrText()},
  };
}

}  // namespace qal
