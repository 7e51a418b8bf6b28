// The system clock gives the local date and time field by field as the C
// runtime's localtime gives them (month from 1, the full year).
#include <gtest/gtest.h>

#include <ctime>

#include "platform/IClock.h"

namespace qal {
namespace {

int64_t SecondsOf(const CLocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(_mkgmtime(&tm));  // the fields as they stand, no zone applied
}

TEST(Win32Clock, GivesTheLocalTime) {
  for (int nTry = 0; nTry < 3; ++nTry) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_EQ(localtime_s(&local, &now), 0);
    const CLocalTime t = SystemClock().Now();
    CLocalTime expected{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour,        local.tm_min,     local.tm_sec};
    if (SecondsOf(t) - SecondsOf(expected) <= 1) {
      EXPECT_GE(SecondsOf(t), SecondsOf(expected));
      return;
    }
  }
  ADD_FAILURE() << "the clock does not agree with the local time";
}

}  // namespace
}  // namespace qal
