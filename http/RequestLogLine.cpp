#include "http/RequestLogLine.h"

#include <cstdio>

#include "http/CRequestGuard.h"

namespace qal {
namespace {

std::string FieldText(const std::string& text) { return text.empty() ? "-" : LogSafeText(text); }

}  // namespace

std::string FormatRequestLine(const CLocalTime& time, const CRequestInfo& request, const CRequestSummary& summary,
                              long long nMilliseconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  const std::string origin = request.optOrigin ? LogSafeText(*request.optOrigin) : "no origin";
  return std::string("request ") + stamp + " from " + origin + ": " + FieldText(summary.strCommand) + " " +
         FieldText(summary.strSerial) + " -> " + FieldText(summary.strResult) + " in " +
         std::to_string(nMilliseconds) + " ms";
}

}  // namespace qal
