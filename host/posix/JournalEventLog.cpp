// Event-log entries as journal records with fields of their own.
#include <syslog.h>
#include <systemd/sd-journal.h>

#include "host/EventLogs.h"

namespace qal {
namespace {

int Priority(uint16_t wType) {
  switch (wType) {
    case kEventLogErrorType: return LOG_ERR;
    case kEventLogWarningType: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

class CJournalEventLog final : public IEventLog {
 public:
  bool Open(const std::string& strSource) override {
    m_strSource = strSource;
    return true;
  }

  void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) override {
    std::string message = "event " + std::to_string(dwEventId);
    if (pszInsertion != nullptr) message += ": " + std::string(pszInsertion);
    sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", Priority(wType), "QAL_EVENT_ID=%u",
                    static_cast<unsigned>(dwEventId), "SYSLOG_IDENTIFIER=%s", m_strSource.c_str(), nullptr);
  }

  void WriteDebug(const std::string& strText) override {
    sd_journal_send("MESSAGE=%s", strText.c_str(), "PRIORITY=%d", LOG_DEBUG, "SYSLOG_IDENTIFIER=%s",
                    m_strSource.c_str(), nullptr);
  }

 private:
  std::string m_strSource;  // set by Open before the first entry
};

}  // namespace

std::unique_ptr<IEventLog> CreateJournalEventLog() { return std::make_unique<CJournalEventLog>(); }

}  // namespace qal
