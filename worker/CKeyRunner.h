// Runs the key commands on their vendor libraries: each library has a lane
// (one command at a time, in order) and, when isolated, a worker process of
// its own (CLibraryWorker), so a library that hangs or crashes holds up only
// the commands for it. The in-process path runs the same operations
// (RunKeyOp) on the service's own device environment.
//
// "usbkey" asks every configured library at once and answers within the
// time-out and one second (requests that wait for a library at the same time
// share one listing that starts after they all arrived); a library whose last command timed out is left
// out of it for a minute, while a command for one of its keys still starts a
// new worker and tries again. A library that could not be loaded or bound
// lists nothing without being asked again while the file at its path stays
// as it was (and for at most the loader's kRetryAfter).
//
// Safe from any thread; Shutdown ends every worker and never waits.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/CThreadPool.h"
#include "device/DeviceConfig.h"
#include "operations/LibraryOp.h"
#include "protocol/CommandTable.h"

namespace qal {

class CDeviceEnv;
class CFifoLane;
class CLibraryWorker;
struct CLibrarySlot;
struct CListing;

struct CKeyRunnerSettings {
  bool bIsolate = true;
  std::chrono::seconds timeout{30};
  std::string strExe;  // the executable a worker is started from
  std::function<void(uint32_t dwEventId, const std::string& strText)> fnLog;  // may be empty
};

class CKeyRunner {
 public:
  using Clock = std::chrono::steady_clock;

  CKeyRunner(std::shared_ptr<CDeviceEnv> pEnv, CKeyRunnerSettings settings);
  ~CKeyRunner();

  // "getcer", "getsig", "verify" on the library of record.manufac.
  void RunForKey(EKeyOp op, CRequestRecord& record);
  // "usbkey": the keys of every library that answers.
  void ListAll(CRequestRecord& record);
  // The same without blocking the caller: returns at once and calls fnDone
  // once the record holds the keys, on the thread of the last library to
  // answer (or on this one, perhaps before it returns). record must live until then.
  void StartListAll(CRequestRecord& record, std::function<void()> fnDone);
  // Ends every worker; later commands answer QAL_LIBRARY_ENDED.
  void Shutdown();

  bool Isolated() const { return m_settings.bIsolate; }

 private:
  struct CLibrary;
  CLibrary& LibraryOf(const CLibrarySlot& slot);
  // Runs op on one library once its turn has come (or not, after deadline).
  // False when it did not run (the page had gone, or the turn never came).
  // fnStarted runs once the turn has come, before the work.
  bool RunOnLibrary(CLibrary& library, const CLibrarySlot& slot, EKeyOp op, CRequestRecord& record,
                    Clock::time_point deadline, const std::function<void()>& fnStarted = nullptr);
  // Runs fnThen with a listing of the library's keys that starts after this
  // call began (shared with the other "usbkey" requests waiting for one),
  // on a pool thread; never blocks.
  void ListLibrary(CLibrary& library, const CLibrarySlot& slot, Clock::time_point deadline,
                   std::function<void(const CListing& listing)> fnThen);
  // One listing's run, on the pool thread of the request that made it.
  void RunListing(CLibrary& library, const CLibrarySlot& slot, const std::shared_ptr<CListing>& pListing,
                  Clock::time_point deadline);

  const std::shared_ptr<CDeviceEnv> m_pEnv;
  CKeyRunnerSettings m_settings;
  std::mutex m_mutex;
  bool m_bShutDown = false;
  std::map<std::string, std::unique_ptr<CLibrary>> m_mapLibraries;  // by library path, guarded by m_mutex
  CThreadPool m_pool;  // runs the listings of "usbkey"
};

// env's settings with every library file as its full path, as a worker gets them.
CDeviceConfig ConfigWithPaths(const CDeviceEnv& env);

// The command table over runner: the four key commands and "customstr", with
// the rows and replies of KeyCommands.
CCommandTable RunnerCommands(std::shared_ptr<CKeyRunner> pRunner);

}  // namespace qal
