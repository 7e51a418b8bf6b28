// Event-log entries and debug output as lines on standard error.
#include "host/EventLogs.h"
#include "host/EventWords.h"
#include "host/StderrLine.h"

namespace qal {
namespace {

const char* TypeName(uint16_t wType) {
  switch (wType) {
    case kEventLogErrorType: return " error";
    case kEventLogWarningType: return " warning";
    default: return "";
  }
}

}  // namespace

std::string ConsoleEventLine(const std::string& strSource, uint16_t wType, uint32_t dwEventId,
                             const char* pszInsertion) {
  const char* pszWords = EventWords(dwEventId);
  std::string line = strSource + ": event " + std::to_string(dwEventId) + TypeName(wType) + ": ";
  if (pszInsertion == nullptr) return line + (pszWords != nullptr ? pszWords : "(no text)");
  line += pszInsertion;
  if (pszWords != nullptr) line += std::string(" (") + pszWords + ")";
  return line;
}

namespace {

class CConsoleEventLog final : public IEventLog {
 public:
  bool Open(const std::string& strSource) override {
    m_strSource = strSource;
    return true;
  }

  void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) override {
    WriteStderrLine(ConsoleEventLine(m_strSource, wType, dwEventId, pszInsertion));
  }

  void WriteDebug(const std::string& strText) override { WriteStderrLine(m_strSource + ": " + strText); }

 private:
  std::string m_strSource;  // set by Open before the first entry
};

}  // namespace

std::unique_ptr<IEventLog> CreateConsoleEventLog() { return std::make_unique<CConsoleEventLog>(); }

}  // namespace qal
