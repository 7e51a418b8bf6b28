// Worker processes: a child started from this program's own executable and
// joined to it by one two-way byte channel, and the worker's end of that
// channel. Every wait has a deadline; a child is ended, never waited for
// without one.
//
// POSIX: a socketpair, the child's end as its descriptor 3, and a sealed
// memfd of one page as its descriptor 4 for the shared word. Windows: pipes as
// the child's standard input and output, the children in one job object that
// ends them with the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qal {

// False on a platform whose worker processes are not built yet; the service
// then calls its vendor libraries in its own process.
bool WorkerProcessesSupported();

enum class EChannelResult { kDone, kTimedOut, kClosed };

// How a child ended: by a signal (POSIX) or with an exit code.
struct CChildEnd {
  bool bSignal = false;
  int nCode = 0;
};

class CWorkerProcess {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Starts strExe with the arguments. Null, with *pError saying why, when it
  // cannot be started (also on platforms without worker processes).
  static std::unique_ptr<CWorkerProcess> Start(const std::string& strExe, const std::vector<std::string>& vecArgs,
                                               std::string* pError);
  // Ends the child if it still runs; never waits for it.
  ~CWorkerProcess();
  CWorkerProcess(const CWorkerProcess&) = delete;
  CWorkerProcess& operator=(const CWorkerProcess&) = delete;

  // Writes all n bytes / reads exactly n bytes, until the deadline.
  EChannelResult Write(const void* pData, size_t n, TimePoint deadline);
  EChannelResult Read(void* pData, size_t n, TimePoint deadline);

  // Ends the child at once (SIGKILL, TerminateProcess). Safe from any thread
  // and more than once.
  void Kill();

  // How the child ended, waiting for its end at most wait; false when it
  // still runs then.
  bool WaitEnd(std::chrono::milliseconds wait, CChildEnd& end);

  // A word of memory that this process and the child share (the child's
  // CParentChannel::CallWord), where the worker notes the call it is in
  // without a message; it stays readable after the child has ended. Null
  // where the platform shares none: the worker then says it in messages.
  std::atomic<uint32_t>* CallWord();

  struct CImpl;

 private:
  explicit CWorkerProcess(std::unique_ptr<CImpl> pImpl);
  std::unique_ptr<CImpl> m_pImpl;
};

// The worker's end of the channel to the service. Take() claims it once per
// process (and points the standard output at the null device, so a library
// that prints cannot write into it); null when this process has none.
class CParentChannel {
 public:
  static std::unique_ptr<CParentChannel> Take();
  ~CParentChannel();
  CParentChannel(const CParentChannel&) = delete;
  CParentChannel& operator=(const CParentChannel&) = delete;

  // Blocking whole reads and writes; false once the service is gone.
  bool Read(void* pData, size_t n);
  bool Write(const void* pData, size_t n);

  // The word shared with the service (CWorkerProcess::CallWord); null when
  // the service shares none.
  std::atomic<uint32_t>* CallWord();

  struct CImpl;

 private:
  explicit CParentChannel(std::unique_ptr<CImpl> pImpl);
  std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace qal
