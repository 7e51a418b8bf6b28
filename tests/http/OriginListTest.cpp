// The parts of the origin check that the server table cannot show: which
// entries of [security] origins are skipped as malformed, and the bound on
// the warnings' memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/COriginList.h"
#include "http/CWarningThrottle.h"

namespace qal {
namespace {

TEST(COriginList, SkipsEveryEntryThatIsNotAnOriginAndKeepsTheRest) {
  const char* const good[] = {
      "http://a.example", "HTTPS://A.Example:8443/", "http://[::1]:*", "http://[::ffff:127.0.0.1]:80",
      "chrome-extension://abcdef", "http://a_b.example:0", "null", "NULL", "*",
  };
  const char* const bad[] = {
      "a.example",          "http://",           "http:///",       "http://a.example/path",
      "http://a.example//", "http://a.example:", "http://a.example:65536",
      "http://a.example:*x", "http://u@a.example", "http://a.example?q", "http://[::1",
      "http://[::1]x",      "http://[x]:80",     "://a.example",   "1http://a.example",
      "http://a.example:8O", "\"http://a.example\"",
  };
  for (const char* entry : good) {
    std::vector<std::string> skipped;
    (void)COriginList::Parse(entry, &skipped);
    EXPECT_TRUE(skipped.empty()) << entry;
  }
  for (const char* entry : bad) {
    std::vector<std::string> skipped;
    (void)COriginList::Parse(entry, &skipped);
    EXPECT_EQ(skipped, std::vector<std::string>{entry});
  }
  // Blanks, tabs and commas in any mix separate entries; the good ones around a bad one count.
  std::vector<std::string> skipped;
  COriginList list = COriginList::Parse(" http://a.example,,bogus\thttps://b.example:*  ,", &skipped);
  EXPECT_EQ(skipped, std::vector<std::string>{"bogus"});
  EXPECT_TRUE(list.Allows("http://a.example"));
  EXPECT_TRUE(list.Allows("https://b.example:1"));
  EXPECT_FALSE(list.Allows("http://bogus"));
}

TEST(CWarningThrottle, WritesEachKeyOncePerIntervalWithinABoundedNumberOfKeys) {
  using namespace std::chrono_literals;
  CWarningThrottle throttle(60s, 2);
  const CWarningThrottle::Clock::time_point t0{};
  EXPECT_TRUE(throttle.ShouldWrite("a", t0));
  EXPECT_FALSE(throttle.ShouldWrite("a", t0 + 59s));
  EXPECT_TRUE(throttle.ShouldWrite("b", t0 + 10s));
  EXPECT_FALSE(throttle.ShouldWrite("c", t0 + 30s));  // two keys are being remembered
  EXPECT_TRUE(throttle.ShouldWrite("a", t0 + 60s));
  EXPECT_TRUE(throttle.ShouldWrite("c", t0 + 71s));   // b has expired and makes room
  EXPECT_FALSE(throttle.ShouldWrite("c", t0 + 72s));
}

}  // namespace
}  // namespace qal
