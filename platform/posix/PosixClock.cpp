// The real local clock on POSIX systems: time() read through localtime_r,
// which applies the TZ setting and daylight-saving rules of the machine.
#include <ctime>

#include "platform/IClock.h"

namespace qal {
namespace {

class CPosixClock final : public IClock {
 public:
  CLocalTime Now() const override {
    std::time_t now = std::time(nullptr);
    std::tm tmLocal{};
    localtime_r(&now, &tmLocal);
    CLocalTime t;
    t.year = tmLocal.tm_year + 1900;
    t.month = tmLocal.tm_mon + 1;
    t.day = tmLocal.tm_mday;
    t.hour = tmLocal.tm_hour;
    t.minute = tmLocal.tm_min;
    t.second = tmLocal.tm_sec;
    return t;
  }
};

}  // namespace

const IClock& SystemClock() {
  static const CPosixClock s_clock;
  return s_clock;
}

}  // namespace qal
