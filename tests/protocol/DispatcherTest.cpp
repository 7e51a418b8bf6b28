// The command dispatcher: fixed replies, the callback name, the brace test.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/ChannelCipher.h"
#include "protocol/CustomStr.h"
#include "protocol/Dispatcher.h"
#include "protocol/ResponseBuilder.h"
#include "tests/common/FixedClock.h"

namespace qal {
namespace {

const test::CFixedClock kClock(2026, 12, 22, 16, 35, 0);
const char kCurrentKey[] = "12221630";
const char kPreviousKey[] = "12221620";

std::string Enc(const std::string& plain, const char* key = kCurrentKey) { return EncipherText(plain, key); }

// A fixed reply and a command that runs: the dispatcher has no commands of its own.
const CCommandTable kCommands = {
    {"customstr", nullptr, 0, &CustomStrText()},
    {"mark", [](CRequestRecord& r) { r.errcode = "ran " + r.manufac; r.pinrtry = "3"; }, kReplyPinrtry},
};

TEST(DispatchRequest, AnswersWithFixedRepliesAndTheRightCallback) {
  struct Case {
    const char* name;
    std::string data;
    const char* reply;  // null: the customstr text
    const char* callback;
  };
  const Case cases[] = {
      {"empty data", "", "unknown stream", "callback"},
      {"not hex", "zzzz", "unknown stream", "callback"},
      {"leading blank", Enc(" {\"funname\":\"customstr\"}"), "unknown stream", "callback"},
      {"byte-order mark", Enc("\xEF\xBB\xBF{\"funname\":\"customstr\"}"), "unknown stream", "callback"},
      {"invalid json", Enc("{\"funname\":"), "unknown command", "callback"},
      {"empty object", Enc("{}"), "unknown command", "callback"},
      {"unknown funname under its calback", Enc(R"({"funname":"nope","calback":"cb1"})"), "unknown command", "cb1"},
      {"blank inside the name", Enc(R"({"funname":"custom str"})"), "unknown command", "callback"},
      {"trailing blank", Enc(R"({"funname":"customstr "})"), "unknown command", "callback"},
      {"empty calback keeps the default", Enc(R"({"funname":"customstr","calback":""})"), nullptr, "callback"},
      {"customstr under its calback", Enc(R"({"funname":"CustomStr","calback":"page.cb"})"), nullptr, "page.cb"},
      {"previous window", Enc(R"({"funname":"customstr"})", kPreviousKey), nullptr, "callback"},
      {"lower-case transport", [] {
         std::string s = Enc(R"({"funname":"customstr"})");
         for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return s;
       }(), nullptr, "callback"},
  };
  for (const Case& c : cases) {
    std::string callback = "callback";
    std::string reply = DispatchRequest(c.data, callback, kCommands, kClock);
    EXPECT_EQ(reply, c.reply ? std::string(c.reply) : CustomStrText()) << c.name;
    EXPECT_EQ(callback, c.callback) << c.name;
  }
}

// At the boundary 2027-02-24 06:50 -> 07:00, a command enciphered under the
// previous key gives a first block that begins with "{" under the new key
// ("{\"funnam" does): the previous key must still be tried. Other texts keep
// the answers they had.
TEST(DispatchRequest, TriesThePreviousKeyWhenTheCurrentOneGivesABraceButNoJson) {
  const test::CFixedClock clock(2027, 2, 24, 7, 0, 5);
  const char kNew[] = "02240700";
  const char kOld[] = "02240650";
  ASSERT_EQ(DecipherText(EncipherText(R"({"funname":"customstr"})", kOld), kNew)[0], '{');
  struct Case {
    const char* name;
    std::string data;
    const char* reply;  // null: the customstr text
    const char* callback;
  };
  const Case cases[] = {
      {"previous key, brace under the new one", Enc(R"({"funname":"customstr","calback":"cb"})", kOld), nullptr, "cb"},
      {"current key", Enc(R"({"funname":"customstr"})", kNew), nullptr, "callback"},
      {"not JSON under the current key", Enc("{\"funname\":", kNew), "unknown command", "callback"},
      {"not JSON under the previous key", Enc("{\"funname\":", kOld), "unknown command", "callback"},
      {"no brace under either key", Enc(" {}", kNew), "unknown stream", "callback"},
  };
  for (const Case& c : cases) {
    std::string callback = "callback";
    EXPECT_EQ(DispatchRequest(c.data, callback, kCommands, clock), c.reply ? std::string(c.reply) : CustomStrText())
        << c.name;
    EXPECT_EQ(callback, c.callback) << c.name;
  }
}

// A row's operation runs on the record read from the command, and the reply
// carries the members that the row names, whatever the command's own name.
TEST(DispatchRequest, RunsTheRowAndRepliesWithItsMembers) {
  std::string callback = "callback";
  EXPECT_EQ(DispatchRequest(Enc(R"({"funname":"MARK","manufac":"HSIC","signdst":"x"})"), callback, kCommands, kClock),
            "{\n   \"VER\" : \"vudo2017\",\n   \"errcode\" : \"ran HSIC\",\n   \"pinrtry\" : \"3\"\n}\n");
  EXPECT_EQ(DispatchRequest(Enc(R"({"funname":"customstr"})"), callback, CCommandTable(), kClock),
            "unknown command");
}

TEST(DispatchRequest, LetsTheReaderExceptionPass) {
  std::string callback = "callback";
  EXPECT_THROW(DispatchRequest(Enc(R"({"funname":"customstr","pinrtry":3,"calback":"x"})"), callback, kCommands, kClock),
               std::runtime_error);
  EXPECT_EQ(callback, "callback");
}

// Found by fuzzing: nesting deeper than the JSON reader allows makes it throw
// (an exception of its own, not a parse failure); the "/cer" handler turns
// that into "catch an exception" like any other.
TEST(DispatchRequest, DeepNestingThrowsInsteadOfExhaustingTheStack) {
  std::string callback = "callback";
  std::string command = "{\"x\":" + std::string(5000, '[') + "}";
  EXPECT_THROW(DispatchRequest(Enc(command), callback, kCommands, kClock), std::exception);
  std::string shallow = "{\"x\":" + std::string(50, '[') + std::string(50, ']') + ",\"funname\":\"customstr\"}";
  EXPECT_EQ(DispatchRequest(Enc(shallow), callback, kCommands, kClock), CustomStrText());
}

TEST(CustomStrText, IsAFixedTextOfLowerCaseHexDigits) {
  const std::string& text = CustomStrText();
  EXPECT_EQ(text.size(), 6672u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(&text, &CustomStrText());
  EXPECT_EQ(text.substr(0, 16), CustomStrText().substr(0, 16));
}

}  // namespace
}  // namespace qal
