// The event log a service writes to: entries with a type, a numeric event ID
// and an optional insertion string, plus free-form debug output.
//
// Implementations (host/EventLogs.h): the systemd journal, the Windows event log,
// standard error (console mode) and, in tests, a fake that records every entry. Write may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qal {

enum : uint16_t {
  kEventLogErrorType = 0x0001,
  kEventLogWarningType = 0x0002,
  kEventLogInformationType = 0x0004,
};

// The entry written when a file that the service trusts (config.ini, a vendor
// library) is not used because another user could have written or swapped it;
// its text names the file and says why. (The service's other entries are in
// service/CServiceBase.h.)
enum : uint32_t { kEventFileRefused = 111 };

class IEventLog {
 public:
  virtual ~IEventLog() = default;

  // Opens the log for the source strSource. False when no entry can be
  // written; the caller then drops its entries.
  [[nodiscard]] virtual bool Open(const std::string& strSource) = 0;

  // Writes one entry. pszInsertion may be null (an entry without a string).
  virtual void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) = 0;

  // Debug output (the developer's trace, not an event entry).
  virtual void WriteDebug(const std::string& strText) = 0;
};

}  // namespace qal
