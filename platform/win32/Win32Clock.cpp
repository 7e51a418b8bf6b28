// The real local clock on Windows: GetLocalTime, which applies the machine's
// time zone and daylight-saving rules.
#include <windows.h>

#include "platform/IClock.h"

namespace qal {
namespace {

class CWin32Clock final : public IClock {
 public:
  CLocalTime Now() const override {
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    CLocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    return t;
  }
};

}  // namespace

const IClock& SystemClock() {
  static const CWin32Clock s_clock;
  return s_clock;
}

}  // namespace qal
