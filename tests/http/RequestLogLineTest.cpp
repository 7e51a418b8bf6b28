#include "http/RequestLogLine.h"

#include <gtest/gtest.h>

namespace qal {
namespace {

TEST(RequestLogLine, NamesTheRequestAndNothingOfItsSecrets) {
  const CLocalTime time{2026, 12, 4, 9, 5, 7};
  struct Case {
    const char* pszName;
    CRequestInfo request;
    CRequestSummary summary;
    const char* pszLine;
  };
  const Case cases[] = {
      {"key command", {std::string("http://127.0.0.1:8080"), std::nullopt}, {"getsig", "SN1", "0x0a000024"},
       "request 2026-12-04 09:05:07 from http://127.0.0.1:8080: getsig SN1 -> 0x0a000024 in 12 ms"},
      {"no origin, nothing read", {}, {"", "", "unknown stream"},
       "request 2026-12-04 09:05:07 from no origin: - - -> unknown stream in 12 ms"},
      {"texts from the page fit one line", {std::string("null"), std::nullopt}, {"usb\nkey", "S\x01N", "0"},
       "request 2026-12-04 09:05:07 from null: usb?key S?N -> 0 in 12 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(FormatRequestLine(time, c.request, c.summary, 12), c.pszLine);
  }
}

}  // namespace
}  // namespace qal
