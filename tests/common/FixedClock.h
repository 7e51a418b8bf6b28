// A clock that always reads the local time it was given, for tests that must
// not depend on the machine's clock or straddle a ten-minute window.
#pragma once

#include "platform/IClock.h"

namespace qal::test {

class CFixedClock final : public IClock {
 public:
  explicit CFixedClock(CLocalTime t) : m_time(t) {}
  CFixedClock(int year, int month, int day, int hour, int minute, int second = 0)
      : m_time{year, month, day, hour, minute, second} {}
  CLocalTime Now() const override { return m_time; }
  void Set(CLocalTime t) { m_time = t; }

 private:
  CLocalTime m_time;
};

}  // namespace qal::test
