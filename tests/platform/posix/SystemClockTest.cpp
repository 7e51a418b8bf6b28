// The POSIX clock (platform/posix/PosixClock.cpp): the local wall clock of the
// zone that TZ names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/IClock.h"

namespace qal {
namespace {

// The real clock follows the zone of the machine (TZ), not UTC.
TEST(SystemClock, ReadsTheLocalWallClockOfTheZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  for (const char* zone : {"UTC0", "CST-8", "XYZ+5:30"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::time_t before = std::time(nullptr);
      CLocalTime t = SystemClock().Now();
      if (std::time(nullptr) != before) continue;  // a second passed: read again
      std::tm expected{};
      localtime_r(&before, &expected);
      long offset = 0;
      if (std::string(zone) == "CST-8") offset = 8 * 3600;
      if (std::string(zone) == "XYZ+5:30") offset = -(5 * 3600 + 30 * 60);
      std::time_t shifted = before + offset;
      std::tm utc{};
      gmtime_r(&shifted, &utc);
      EXPECT_EQ(t.year, utc.tm_year + 1900) << zone;
      EXPECT_EQ(t.month, utc.tm_mon + 1) << zone;
      EXPECT_EQ(t.day, utc.tm_mday) << zone;
      EXPECT_EQ(t.hour, utc.tm_hour) << zone;
      EXPECT_EQ(t.minute, utc.tm_min) << zone;
      EXPECT_EQ(t.second, utc.tm_sec) << zone;
      break;
    }
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace qal
