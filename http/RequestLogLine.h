// The console's line for one "/cer" request: when it came, from which page,
// what it asked for and how it ended, for a page developer watching the
// service. It never holds the PIN, the data, the text to sign or a signature.
#pragma once

#include <string>

#include "http/RequestInfo.h"
#include "platform/IClock.h"
#include "protocol/RequestSummary.h"

namespace qal {

// "request 2026-12-24 09:41:07 from http://127.0.0.1:8080: getsig SN1 -> 0 in 12 ms"
// ("no origin", "-" for a command or serial number the request did not name);
// texts from the request are made fit for one line (LogSafeText).
std::string FormatRequestLine(const CLocalTime& time, const CRequestInfo& request, const CRequestSummary& summary,
                              long long nMilliseconds);

}  // namespace qal
