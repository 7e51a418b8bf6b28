// libevent's own messages reach the receiver given to RouteLibeventMessages,
// a repeated one only once in its interval and debug output never.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/LibeventLog.h"

namespace qal {
namespace {

struct SReceived {
  std::vector<std::pair<ELibeventSeverity, std::string>> vecMessages;
};

TEST(LibeventLog, RepeatedMessagesAreLetThroughOnceInTheirInterval) {
  SReceived received;
  RouteLibeventMessages([&received](ELibeventSeverity severity, const std::string& text) {
    received.vecMessages.emplace_back(severity, text);
  });
  // A real message of libevent's, through its own callback: freeing no base
  // warns "no base to free" every time.
  for (int i = 0; i < 1000; ++i) event_base_free(nullptr);
  ASSERT_EQ(received.vecMessages.size(), 1u);
  EXPECT_EQ(received.vecMessages[0].first, ELibeventSeverity::kWarning);
  EXPECT_NE(received.vecMessages[0].second.find("libevent: "), std::string::npos);
  EXPECT_NE(received.vecMessages[0].second.find("no base to free"), std::string::npos);

  DeliverLibeventMessage(EVENT_LOG_ERR, "a different one");
  DeliverLibeventMessage(EVENT_LOG_ERR, "a different one");
  DeliverLibeventMessage(EVENT_LOG_DEBUG, "debug output");
  DeliverLibeventMessage(EVENT_LOG_MSG, "a notice");
  ASSERT_EQ(received.vecMessages.size(), 2u);
  EXPECT_EQ(received.vecMessages[1].first, ELibeventSeverity::kError);
  EXPECT_EQ(received.vecMessages[1].second, "libevent: a different one");

  // A flood of distinct messages is bounded too.
  for (int i = 0; i < 500; ++i) DeliverLibeventMessage(EVENT_LOG_WARN, ("fd " + std::to_string(i)).c_str());
  EXPECT_LE(received.vecMessages.size(), 2u + 64u);

  RouteLibeventMessages(nullptr);  // nothing reaches the old receiver afterwards
  const size_t count = received.vecMessages.size();
  DeliverLibeventMessage(EVENT_LOG_ERR, "after the end");
  EXPECT_EQ(received.vecMessages.size(), count);
}

}  // namespace
}  // namespace qal
