#include "worker/WorkerMain.h"

#include <atomic>

#include "common/SecretText.h"
#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/LibraryChoice.h"
#include "operations/LibraryOp.h"
#include "platform/IEventLog.h"
#include "platform/ILibraryLoader.h"
#include "platform/WorkerProcess.h"
#include "worker/CLibraryWorker.h"
#include "worker/SkfCallHooks.h"
#include "worker/WorkerWire.h"

namespace qal {
namespace {

bool ReadFrame(CParentChannel& channel, EFrame& type, std::string& strPayload) {
  unsigned char header[4];
  uint32_t nLength = 0;
  if (!channel.Read(header, sizeof header) || !ReadFrameLength(header, nLength)) return false;
  CSecretText body(std::string(nLength, '\0'));  // a command carries the PIN
  std::string& strBody = body.Get();
  if (!channel.Read(strBody.data(), strBody.size())) return false;
  type = static_cast<EFrame>(static_cast<uint8_t>(strBody[0]));
  WipeText(strPayload);
  strPayload.assign(strBody, 1, std::string::npos);
  return true;
}

bool WriteFrame(CParentChannel& channel, const CWireWriter& writer, EFrame type) {
  const CSecretText frame(writer.Frame(type));
  return channel.Write(frame.Get().data(), frame.Get().size());
}

// The environment of the worker's one library: whatever manufacturer a
// request names, this library serves it.
CDeviceConfig OneLibraryConfig(const std::string& strPath, const std::string& strDefaultPin) {
  CDeviceConfig config;
  config.strDefaultPin = strDefaultPin;
  config.strSkfAppFile = strPath;
  config.strSmartCtcApiHidFile = strPath;
  config.strMrvcaCspFile = strPath;
  return config;
}

// The loader's reports (a library file refused) go to the service's log.
class CChannelEventLog final : public IEventLog {
 public:
  explicit CChannelEventLog(CParentChannel& channel) : m_channel(channel) {}
  bool Open(const std::string&) override { return true; }
  void Write(uint16_t, uint32_t dwEventId, const char* pszInsertion) override {
    CWireWriter writer;
    writer.Word(dwEventId);
    writer.Text(pszInsertion != nullptr ? pszInsertion : "");
    (void)WriteFrame(m_channel, writer, EFrame::kLog);
  }
  void WriteDebug(const std::string&) override {}

 private:
  CParentChannel& m_channel;
};

class CWorker {
 public:
  // config: the service's device settings with full paths, for /diagnose
  // (which names the library and tells which manufacturers reach it).
  CWorker(CParentChannel& channel, ILibraryLoader& loader, const std::string& strPath, const std::string& strKey,
          const CDeviceConfig& config)
      : m_channel(channel),
        m_env(OneLibraryConfig(strPath, config.strDefaultPin), loader, ""),
        m_diagnoseEnv(config, loader, ""),
        m_slot{"SKF_APP", strPath},
        m_namedSlot{strKey, strPath} {
    auto notice = [this](const std::string& strText) { Log(kEventLibrarySignature, strText); };
    m_env.SetNotice(notice);
    m_diagnoseEnv.SetNotice(notice);
  }

  // Runs one command frame; false when it does not read or the reply cannot be written.
  bool RunCommand(const std::string& strPayload) {
    CWireReader reader(strPayload);
    uint8_t nOp = 0;
    CRequestRecord record;
    if (!reader.Byte(nOp) || !IsKeyOp(nOp) || !ReadRecord(reader, record) || !reader.Complete()) return false;
    if (!m_bHooked) HookLibrary();
    const auto op = static_cast<EKeyOp>(nOp);
    if (op == EKeyOp::kDiagnose) {
      RunKeyOp(m_diagnoseEnv, m_namedSlot, op, record);
    } else {
      RunKeyOp(m_env, m_slot, op, record);
    }
    WipeText(record.pincode);  // the service keeps its own; the reply does not carry it back
    record.pincode.clear();
    CWireWriter writer;
    WriteRecord(writer, record);
    return WriteFrame(m_channel, writer, EFrame::kReply);
  }

 private:
  void Log(uint32_t dwEventId, const std::string& strText) {
    CWireWriter writer;
    writer.Word(dwEventId);
    writer.Text(strText);
    (void)WriteFrame(m_channel, writer, EFrame::kLog);
  }

  // Names the call about to be made: in the shared word, a plain store the
  // service reads only when the command fails; else in a message.
  void Notice(const char* szFunction) {
    if (m_pCallWord != nullptr) {
      m_pCallWord->store(CallWordOf(szFunction), std::memory_order_release);
      return;
    }
    CWireWriter writer;
    writer.Text(szFunction);
    (void)WriteFrame(m_channel, writer, EFrame::kEnter);
  }

  // Binds the library once (its loading named by the empty text) and puts
  // the hooked table in the environment, where every device object finds it.
  void HookLibrary() {
    Notice("");
    CGmDevice device(m_slot, m_env);
    CSkfFunctionTable table;
    if (!device.BindLibrary() || !m_env.FindBinding(m_slot.strFile, table)) return;
    const CSkfFunctionTable hooked = HookSkfCalls(table, [this](const char* szFunction) { Notice(szFunction); });
    m_env.StoreBinding(m_slot.strFile, hooked);
    m_diagnoseEnv.StoreBinding(m_slot.strFile, hooked);
    m_bHooked = true;
  }

  CParentChannel& m_channel;
  std::atomic<uint32_t>* const m_pCallWord = m_channel.CallWord();
  CDeviceEnv m_env;
  CDeviceEnv m_diagnoseEnv;
  const CLibrarySlot m_slot;
  const CLibrarySlot m_namedSlot;
  bool m_bHooked = false;
};

}  // namespace

int RunSkfWorker(ILibraryLoader& loader) {
  std::unique_ptr<CParentChannel> pChannel = CParentChannel::Take();
  if (!pChannel) return 2;
  EFrame type{};
  std::string strPayload;
  if (!ReadFrame(*pChannel, type, strPayload) || type != EFrame::kHello) return 3;
  CWireReader hello(strPayload);
  std::string strPath;
  std::string strKey;
  CDeviceConfig config;
  if (!hello.Text(strPath) || !hello.Text(strKey) || !ReadConfig(hello, config) || !hello.Complete()) return 3;
  CChannelEventLog log(*pChannel);
  loader.ReportRefusalsTo(&log);
  CWorker worker(*pChannel, loader, strPath, strKey, config);
  while (ReadFrame(*pChannel, type, strPayload)) {
    if (type != EFrame::kCommand || !worker.RunCommand(strPayload)) break;
  }
  loader.ReportRefusalsTo(nullptr);
  return 0;  // the service closed the channel, or sent what it never sends
}

}  // namespace qal
