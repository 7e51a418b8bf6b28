#include "worker/CKeyRunner.h"

#include <atomic>
#include <future>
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
// that arrive before it starts take its result. Each waits with what it does
// next, run by the thread that finishes the listing (no thread waits for it).
struct CListing {
  using Then = std::function<void(const CListing& listing)>;

  std::mutex mutex;
  bool bDone = false;  // guarded by mutex; result and bRan never change once it is set
  bool bRan = false;
  CRequestRecord result;
  std::vector<Then> vecThen;  // guarded by mutex

  // Runs fnThen when the listing is done: at once when it is already.
  void OnDone(Then fnThen) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!bDone) {
        vecThen.push_back(std::move(fnThen));
        return;
      }
    }
    fnThen(*this);
  }
  void Done(bool bListed) {
    std::vector<Then> vecNow;
    {
      std::lock_guard<std::mutex> lock(mutex);
      bDone = true;
      bRan = bListed;
      vecNow.swap(vecThen);
    }
    for (Then& fnThen : vecNow) fnThen(*this);
  }
};

// One "usbkey" request over several libraries: each library's part comes in
// on its own, and the last one to come in completes the record.
struct CListAllJoin {
  CRequestRecord& record;
  std::vector<std::vector<CDeviceEntry>> vecParts;
  std::atomic<size_t> nLeft;
  std::function<void()> fnDone;

  CListAllJoin(CRequestRecord& r, size_t nParts, std::function<void()> fn)
      : record(r), vecParts(nParts), nLeft(nParts + 1), fnDone(std::move(fn)) {}
  void PartDone() {
    if (nLeft.fetch_sub(1) != 1) return;
    for (std::vector<CDeviceEntry>& part : vecParts) {
      for (CDeviceEntry& entry : part) record.devices.push_back(std::move(entry));
    }
    std::function<void()> fn = std::move(fnDone);
    fn();
  }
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

  // Once pListing has started (or will not run), later requests wait for a listing of their own.
  void ListingStarted(const std::shared_ptr<CListing>& pListing) {
    std::lock_guard<std::mutex> lock(mutexListing);
    if (pNextListing == pListing) pNextListing.reset();
  }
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

void CKeyRunner::RunListing(CLibrary& library, const CLibrarySlot& slot, const std::shared_ptr<CListing>& pListing,
                            Clock::time_point deadline) {
  auto started = [&library, &pListing] { library.ListingStarted(pListing); };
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
  pListing->Done(bRan);
}

void CKeyRunner::ListLibrary(CLibrary& library, const CLibrarySlot& slot, Clock::time_point deadline,
                             std::function<void(const CListing& listing)> fnThen) {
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
  pListing->OnDone(std::move(fnThen));
  if (!bLeader) return;
  // The listing's deadline is its first request's; the later ones' come after it.
  auto run = [this, &library, slot, pListing, deadline] { RunListing(library, slot, pListing, deadline); };
  bool bOnThread = false;
  try {
    bOnThread = m_pool.Run(run);
  } catch (...) {
    // Only exhausted memory gets here.
  }
  if (bOnThread) return;
  // No thread to be had: the caller may be the server's thread, which must
  // not wait for a library, so this listing answers without it.
  library.ListingStarted(pListing);
  pListing->Done(false);
}

void CKeyRunner::StartListAll(CRequestRecord& record, std::function<void()> fnDone) {
  FormatStatus(record.errcode, 0);
  if (record.fnPageWaiting && !record.fnPageWaiting()) {
    fnDone();
    return;
  }
  const Clock::time_point now = Clock::now();
  const Clock::time_point deadline =
      m_settings.bIsolate ? now + m_settings.timeout + kListingGrace : Clock::time_point::max();
  const std::vector<CLibrarySlot> vecSlots = ConfiguredLibraries(m_pEnv->Config());
  auto pJoin = std::make_shared<CListAllJoin>(record, vecSlots.size(), std::move(fnDone));
  for (size_t i = 0; i < vecSlots.size(); ++i) {
    CLibrary& library = LibraryOf(vecSlots[i]);
    const Clock::rep lastTimeout = library.lastTimeout.load();
    const bool bSkipped =
        (lastTimeout != 0 && now - Clock::time_point(Clock::duration(lastTimeout)) < kSkipAfterTimeout) ||
        library.unbound.StillUnbound(library.strPath, now);
    if (bSkipped) {
      pJoin->PartDone();
      continue;
    }
    ListLibrary(library, vecSlots[i], deadline, [pJoin, i](const CListing& listing) {
      if (listing.bRan) pJoin->vecParts[i] = listing.result.devices;
      pJoin->PartDone();
    });
  }
  pJoin->PartDone();  // the one held while the libraries were asked
}

void CKeyRunner::ListAll(CRequestRecord& record) {
  // The promise is shared, so the listing's thread may still hold it after this returns.
  auto pDone = std::make_shared<std::promise<void>>();
  std::future<void> done = pDone->get_future();
  StartListAll(record, [pDone] { pDone->set_value(); });
  done.wait();
}

CCommandTable RunnerCommands(std::shared_ptr<CKeyRunner> pRunner) {
  return {
      {"getcer", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kGetCer, r); }, kReplyCerdata},
      {"getsig", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kGetSig, r); },
       kReplyPinrtry | kReplySigndst},
      {"verify", [pRunner](CRequestRecord& r) { pRunner->RunForKey(EKeyOp::kVerify, r); }, kReplyPinrtry},
      {"usbkey", [pRunner](CRequestRecord& r) { pRunner->ListAll(r); }, kReplyDevices, nullptr, true,
       [pRunner](CRequestRecord& r, std::function<void()> fnDone) { pRunner->StartListAll(r, std::move(fnDone)); }},
      {"customstr", nullptr, 0, &CustomStrText()},
  };
}

}  // namespace qal
