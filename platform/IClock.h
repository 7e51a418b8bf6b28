// The local wall clock, as the channel cipher reads it.
//
// Now() returns the machine's local date and time (its time zone and
// daylight-saving rules) at a resolution of one second. Implementations are
// safe to call from any thread. Tests pass a fixed clock; everything else
// uses SystemClock().
#pragma once

namespace qal {

// A broken-down local date and time. month is 1..12, day 1..31, hour 0..23.
struct CLocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual CLocalTime Now() const = 0;
};

// The real clock (localtime_r on Linux). Lives for the life of the process.
const IClock& SystemClock();

}  // namespace qal
