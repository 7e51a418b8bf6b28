// The service's side of one vendor library's worker process: starts it from
// the service's own executable on first use, keeps it, and starts it again on
// the next use after it ended. Each command goes out as one frame and comes
// back as one; the worker names each SKF function before it calls it.
//
// A command whose reply has not come within the time-out ends the worker
// (event 116); a worker that ends during a command is event 117; each is
// logged once, with the library's key, the function and the signal or exit
// code. Three ends within a minute stop new starts until the minute is over.
//
// Run is called one command at a time (the caller keeps the order); Shutdown
// may come from any thread at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/DeviceConfig.h"
#include "operations/LibraryOp.h"

namespace qal {

class CWorkerProcess;

enum : uint32_t {
  kEventLibraryTimedOut = 116,
  kEventWorkerEnded = 117,
  // What a library does about "getsig" signatures that the service works
  // around (once per library) or refuses (each time); the device layer's notices.
  kEventLibrarySignature = 118,
};

struct CWorkerSettings {
  std::string strKey;   // the library's key in [libraries], for the log
  std::string strPath;  // the library's full path, sent to the worker
  CDeviceConfig config;  // the device settings, library files as full paths
  std::string strExe;  // the service's own executable
  std::chrono::seconds timeout{30};
  std::function<void(uint32_t dwEventId, const std::string& strText)> fnLog;  // may be empty
};

enum class EWorkerResult { kAnswered, kTimedOut, kEnded };

class CLibraryWorker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CLibraryWorker(CWorkerSettings settings);
  ~CLibraryWorker();  // ends the worker, never waits for it
  CLibraryWorker(const CLibraryWorker&) = delete;
  CLibraryWorker& operator=(const CLibraryWorker&) = delete;

  // Runs op with record in the worker. kAnswered: record holds the worker's
  // results. Otherwise record is untouched and the caller answers
  // QAL_LIBRARY_TIMEOUT or QAL_LIBRARY_ENDED.
  // The reply is awaited until the time-out, or until cap when that comes first.
  EWorkerResult Run(EKeyOp op, CRequestRecord& record, Clock::time_point cap = Clock::time_point::max());

  // Ends the worker; every later Run answers kEnded at once.
  void Shutdown();

  const std::string& Key() const { return m_settings.strKey; }

  // Why the last Run did not answer: "ended by signal 11 in SKF_EnumDev",
  // "did not answer within 30 s", ... (Run's thread only).
  const std::string& LastFailure() const { return m_strLastFailure; }

 private:
  std::shared_ptr<CWorkerProcess> Process(std::string& strWhyNot);
  EWorkerResult Exchange(CWorkerProcess& process, EKeyOp op, CRequestRecord& record, Clock::time_point deadline);
  // Forgets the ended process and counts the end.
  void Forget(const std::shared_ptr<CWorkerProcess>& pProcess);
  bool TooManyEnds(Clock::time_point now);
  void Log(uint32_t dwEventId, const std::string& strText) const;

  const CWorkerSettings m_settings;
  std::mutex m_mutex;
  std::shared_ptr<CWorkerProcess> m_pProcess;  // guarded by m_mutex
  bool m_bShutDown = false;                    // guarded by m_mutex
  std::deque<Clock::time_point> m_ends;        // the last ends, for the start limit (Run's thread only)
  std::string m_strLastFailure;                // Run's thread only
};

}  // namespace qal
