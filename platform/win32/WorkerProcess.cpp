// Worker processes on Windows: not available in this build. Start reports
// why, and the service then calls its vendor libraries in its own process.
#include "platform/WorkerProcess.h"

namespace qal {

bool WorkerProcessesSupported() { return false; }

struct CWorkerProcess::CImpl {};

std::unique_ptr<CWorkerProcess> CWorkerProcess::Start(const std::string&, const std::vector<std::string>&,
                                                      std::string* pError) {
  if (pError != nullptr) *pError = "worker processes are not available on Windows in this build";
  return nullptr;
}

CWorkerProcess::CWorkerProcess(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}
CWorkerProcess::~CWorkerProcess() = default;
EChannelResult CWorkerProcess::Write(const void*, size_t, TimePoint) { return EChannelResult::kClosed; }
EChannelResult CWorkerProcess::Read(void*, size_t, TimePoint) { return EChannelResult::kClosed; }
void CWorkerProcess::Kill() {}
bool CWorkerProcess::WaitEnd(std::chrono::milliseconds, CChildEnd&) { return true; }

struct CParentChannel::CImpl {};

std::unique_ptr<CParentChannel> CParentChannel::Take() { return nullptr; }
CParentChannel::CParentChannel(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}
CParentChannel::~CParentChannel() = default;
bool CParentChannel::Read(void*, size_t) { return false; }
bool CParentChannel::Write(const void*, size_t) { return false; }

}  // namespace qal
