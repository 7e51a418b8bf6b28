// The console's event lines and the one table of event words behind them.
#include <gtest/gtest.h>

#include "host/EventWords.h"
#include "host/EventLogs.h"
#include "service/CQalService.h"
#include "service/CServiceBase.h"
#include "service/KeyWebServer.h"

namespace qal {
namespace {

// Every event ID the service writes has words; an ID added without them
// does not build.
static_assert(EventWords(kEventInstalled) && EventWords(kEventUninstalled) && EventWords(kEventUninstallFailed) &&
              EventWords(kEventRegisterFailed) && EventWords(kEventInitFailed) && EventWords(kEventStarted) &&
              EventWords(kEventUnhandledControl) && EventWords(kEventStopped));
static_assert(EventWords(kEventRequestRefused) && EventWords(kEventOriginSkipped) &&
              EventWords(kEventLibevent) && EventWords(kEventConnectionLimit));
static_assert(EventWords(kEventFileRefused) && EventWords(CQalService::kEventListenFailed));

TEST(EventLineTest, NamesTheEventInWordsBesideItsNumber) {
  struct {
    uint16_t wType;
    uint32_t dwId;
    const char* pszText;
    const char* pszLine;
  } const kCases[] = {
      {kEventLogInformationType, 105, nullptr, "qalservice: event 105: started"},
      {kEventLogInformationType, 108, nullptr, "qalservice: event 108: stopped"},
      {kEventLogErrorType, 103, nullptr, "qalservice: event 103 error: control handler not registered"},
      {kEventLogErrorType, 112, "127.0.0.1:9123: Address already in use",
       "qalservice: event 112 error: 127.0.0.1:9123: Address already in use (cannot listen)"},
      {kEventLogWarningType, 116, "SKF_EnumDev", "qalservice: event 116 warning: SKF_EnumDev (vendor library call timed out)"},
      {kEventLogWarningType, 999, "odd", "qalservice: event 999 warning: odd"},
      {kEventLogInformationType, 107, nullptr, "qalservice: event 107: (no text)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ConsoleEventLine("qalservice", c.wType, c.dwId, c.pszText), c.pszLine);
  }
}

}  // namespace
}  // namespace qal
