/*
 * Carries one command at a time to a child process and turns what comes back into one of three
 * results. Run gets a live process from Process, which starts one and sends it a hello frame when
 * none is left; Exchange then writes the command and reads frames until a reply, a broken message
 * or the deadline. Without a reply the process is killed and forgotten, and its end counts toward
 * the start limit. Shutdown may come from another thread, so the process pointer and the stop flag
 * share one mutex.
 */
#include "worker/CLibraryWorker.h"

#include <atomic>
#include <cstdio>

#include "common/SecretText.h"
#include "platform/IEventLog.h"
#include "platform/WorkerProcess.h"
#include "worker/WorkerMain.h"
#include "worker/WorkerWire.h"

namespace qal {
namespace {

constexpr size_t kEndsPerMinute = 3;
constexpr auto kEndWindow = std::chrono::minutes(1);
// How long an ended worker is given to be reaped, for its signal or exit code.
constexpr auto kReapWait = std::chrono::milliseconds(1000);

std::string EndText(bool bKnown, const CChildEnd& end) {
  if (!bKnown) return "ended";
  if (end.bSignal) return "ended by signal " + std::to_string(end.nCode);
  // Codes outside 0 to 255, negative ones included, fall through to hex: 3 reads "exit code 3",
  // 256 reads "0x00000100".
  if (end.nCode >= 0 && end.nCode <= 255) return "ended with exit code " + std::to_string(end.nCode);
  // Larger codes are Windows exception codes (0xc0000005 for an access violation): shown in hex.
  char szHex[16];
  std::snprintf(szHex, sizeof szHex, "0x%08x", static_cast<unsigned>(end.nCode));
  return std::string("ended with exit code ") + szHex;
}

// Where a worker was: "in SKF_EnumDev", "while loading the library", or
// before it reported any call.
std::string WhereText(bool bEntered, const std::string& strFunction) {
  if (!bEntered) return "before its first library call";
  if (strFunction.empty()) return "while loading the library";
  return "in " + strFunction;
}

}  // namespace

CLibraryWorker::CLibraryWorker(CWorkerSettings settings) : m_settings(std::move(settings)) {}

CLibraryWorker::~CLibraryWorker() { Shutdown(); }

void CLibraryWorker::Shutdown() {
  std::shared_ptr<CWorkerProcess> pProcess;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bShutDown = true;
    // Taken out under the lock but killed after it is released, so Kill never runs with m_mutex
    // held. A Run in progress has its own reference, so the object outlives this one.
    pProcess = std::move(m_pProcess);
  }
  if (pProcess) pProcess->Kill();
}

void CLibraryWorker::Log(uint32_t dwEventId, const std::string& strText) const {
  if (m_settings.fnLog) m_settings.fnLog(dwEventId, "library " + m_settings.strKey + " (" + m_settings.strPath + "): " + strText);
}

// Drops ends a minute old or more, then counts the rest. With ends at 0, 20 and 50 s, starts are
// refused until 60 s, when the first one leaves the window.
bool CLibraryWorker::TooManyEnds(Clock::time_point now) {
  while (!m_ends.empty() && now - m_ends.front() >= kEndWindow) m_ends.pop_front();
  return m_ends.size() >= kEndsPerMinute;
}

void CLibraryWorker::Forget(const std::shared_ptr<CWorkerProcess>& pProcess) {
  m_ends.push_back(Clock::now());
  std::lock_guard<std::mutex> lock(m_mutex);
  // Shutdown may have emptied the member already, so it is cleared only if it still holds this
  // process.
  if (m_pProcess == pProcess) m_pProcess.reset();
}

std::shared_ptr<CWorkerProcess> CLibraryWorker::Process(std::string& strWhyNot) {
  std::shared_ptr<CWorkerProcess> pProcess;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bShutDown) {
      strWhyNot = "the service is stopping";
      return nullptr;
    }
    pProcess = m_pProcess;
  }
  CChildEnd end;
  // A wait of zero only asks whether the worker has ended; one still running is used again.
  if (pProcess && !pProcess->WaitEnd(std::chrono::milliseconds(0), end)) return pProcess;
  if (pProcess) Forget(pProcess);  // it ended between commands
  if (TooManyEnds(Clock::now())) {
    strWhyNot = "its worker ended three times within a minute";
    return nullptr;
  }
  std::string strError;
  pProcess = CWorkerProcess::Start(m_settings.strExe, {kWorkerSwitch}, &strError);
  CWireWriter hello;
  hello.Text(m_settings.strPath);
  hello.Text(m_settings.strKey);
  WriteConfig(hello, m_settings.config);
  const std::string strHello = hello.Frame(EFrame::kHello);
  if (pProcess && pProcess->Write(strHello.data(), strHello.size(), Clock::now() + m_settings.timeout) !=
                      EChannelResult::kDone) {
    strError = "its worker did not take the library's path";
  }
  // A failed start or an undelivered hello counts as an end too, so repeated failures reach the
  // same limit as crashes.
  if (!strError.empty()) {
    m_ends.push_back(Clock::now());
    Log(kEventWorkerEnded, strError);
    strWhyNot = strError;
    return nullptr;
  }
  // A Shutdown during the start found no process here to kill. Checking the flag again under the
  // lock that publishes the new one keeps a worker from outliving the stop.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bShutDown) return nullptr;  // the process ends with pProcess
  m_pProcess = pProcess;
  return pProcess;
}

EWorkerResult CLibraryWorker::Run(EKeyOp op, CRequestRecord& record, Clock::time_point cap) {
  std::string strWhyNot;
  std::shared_ptr<CWorkerProcess> pProcess = Process(strWhyNot);
  if (!pProcess) {
    m_strLastFailure = strWhyNot;
    return EWorkerResult::kEnded;
  }
  const Clock::time_point now = Clock::now();
  // Compares the time left, since cap may be the largest time point: a cap 12 s away beats a
  // time-out of 30 s, while the default cap gives now + 30 s.
  const Clock::time_point deadline = cap - now < m_settings.timeout ? cap : now + m_settings.timeout;
  const EWorkerResult result = Exchange(*pProcess, op, record, deadline);
  if (result != EWorkerResult::kAnswered) Forget(pProcess);
  return result;
}

EWorkerResult CLibraryWorker::Exchange(CWorkerProcess& process, EKeyOp op, CRequestRecord& record,
                                       Clock::time_point deadline) {
  CWireWriter command;
  command.Byte(static_cast<uint8_t>(op));
  WriteRecord(command, record);
  const CSecretText commandFrame(command.Frame(EFrame::kCommand));
  const std::string& strCommand = commandFrame.Get();
  std::atomic<uint32_t>* pCallWord = process.CallWord();
  // Cleared before the command goes out, or a call left from the previous command could be blamed
  // for this one's failure.
  if (pCallWord != nullptr) pCallWord->store(0, std::memory_order_relaxed);  // the worker waits for a command
  EChannelResult io = process.Write(strCommand.data(), strCommand.size(), deadline);
  bool bEntered = false;
  std::string strFunction;
  std::string strPayload;
  // Each pass reads a 4-byte length and then a body whose first byte is the frame type. Call and
  // log frames go round again under the same deadline, so they buy the worker no extra time.
  while (io == EChannelResult::kDone) {
    unsigned char header[4];
    uint32_t nLength = 0;
    io = process.Read(header, sizeof header, deadline);
    if (io != EChannelResult::kDone) break;
    if (!ReadFrameLength(header, nLength)) {
      io = EChannelResult::kClosed;
      break;
    }
    // A length of 0 was refused above, so the type byte read below exists.
    std::string strBody(nLength, '\0');
    io = process.Read(strBody.data(), strBody.size(), deadline);
    if (io != EChannelResult::kDone) break;
    const auto type = static_cast<EFrame>(static_cast<uint8_t>(strBody[0]));
    strPayload.assign(strBody, 1, std::string::npos);
    CWireReader reader(strPayload);
    if (type == EFrame::kEnter && reader.Text(strFunction) && reader.Complete()) {
      bEntered = true;
      continue;
    }
    uint32_t dwEventId = 0;
    std::string strText;
    if (type == EFrame::kLog && reader.Word(dwEventId) && reader.Text(strText) && reader.Complete()) {
      // Only the loader's refusal of a file and the device layer's notices are the worker's to report.
      const bool bReportable = dwEventId == kEventFileRefused || dwEventId == kEventLibrarySignature;
      if (m_settings.fnLog && bReportable) m_settings.fnLog(dwEventId, strText);
      continue;
    }
    // Decoded into a record of its own, so a reply that breaks off halfway leaves the caller's
    // record untouched.
    CRequestRecord answer;
    if (type == EFrame::kReply && ReadRecord(reader, answer) && reader.Complete()) {
      // The results only: the request's own texts (the PIN among them) stay as they are.
      record.errcode = answer.errcode;
      record.cerdata = answer.cerdata;
      record.signdst = answer.signdst;
      record.pinrtry = answer.pinrtry;
      record.devname = answer.devname;
      record.devices = std::move(answer.devices);
      return EWorkerResult::kAnswered;
    }
    io = EChannelResult::kClosed;  // a message out of order or malformed: the worker is not trusted further
  }
  // Reached on every outcome but a reply. A worker left running could still send its late reply,
  // which the next command would take for its own.
  process.Kill();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bShutDown) {  // ended by the stop itself: nothing to report
      m_strLastFailure = "the service is stopping";
      return EWorkerResult::kEnded;
    }
  }
  // A worker that has the word names its calls there only (a worker that
  // could not map it leaves it 0 and sends messages).
  std::string strWordFunction;
  // A word of 0 names no function; the name from the last call message, if one came, then stands.
  if (pCallWord != nullptr && FunctionOfCallWord(pCallWord->load(std::memory_order_acquire), strWordFunction)) {
    bEntered = true;
    strFunction = std::move(strWordFunction);
  }
  const std::string strWhere = WhereText(bEntered, strFunction);
  if (io == EChannelResult::kTimedOut) {
    m_strLastFailure = "did not answer within " + std::to_string(m_settings.timeout.count()) + " s";
    Log(kEventLibraryTimedOut, "no answer within " + std::to_string(m_settings.timeout.count()) + " s " + strWhere +
                                   "; its worker was ended");
    return EWorkerResult::kTimedOut;
  }
  CChildEnd end;
  // Waits up to a second for the exit status; without it the text says just "ended" and where.
  const bool bKnown = process.WaitEnd(kReapWait, end);
  m_strLastFailure = EndText(bKnown, end) + " " + strWhere;
  Log(kEventWorkerEnded, "its worker " + m_strLastFailure + " during a command");
  return EWorkerResult::kEnded;
}

}  // namespace qal
