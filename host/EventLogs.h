// The event logs of the service host: the system's own (the journal on Linux,
// the Windows event log) and standard error for a service in the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/IEventLog.h"

namespace qal {

// The journal (sd_journal_send): PRIORITY from the type (error 3, warning 4,
// information 6), the ID in the field QAL_EVENT_ID, the source in
// SYSLOG_IDENTIFIER and the insertion string in MESSAGE. Debug output goes to
// the journal with PRIORITY 7.
std::unique_ptr<IEventLog> CreateJournalEventLog();

// Standard error, one line per entry or debug text. An entry's line is
// ConsoleEventLine's.
std::unique_ptr<IEventLog> CreateConsoleEventLog();

// "source: event 105: started" for an entry without text; with a text, the
// text and the event's words after it: "source: event 112 error:
// 127.0.0.1:9123: Address already in use (cannot listen)". Warnings and
// errors name their type after the number; information entries do not.
std::string ConsoleEventLine(const std::string& strSource, uint16_t wType, uint32_t dwEventId,
                             const char* pszInsertion);

// Windows: the event log of the source (RegisterEventSourceW, ReportEventW
// with category 0 and the insertion string as the entry's one string); debug
// output through OutputDebugStringW.
std::unique_ptr<IEventLog> CreateWindowsEventLog();

}  // namespace qal
