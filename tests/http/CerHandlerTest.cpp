// The "/cer" handler over real loopback sockets: which "data" reaches the
// dispatcher, the reply deciphered under the current window's key, and the
// callback name of the JSONP line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/ChannelCipher.h"
#include "protocol/CustomStr.h"
#include "protocol/ResponseBuilder.h"
#include "tests/http/ServerFixture.h"

namespace qal::test {
namespace {

const char kCustomStr[] = R"({"funname":"customstr"})";

// Enc makes what a client sends and ParseLine takes the reply apart. Both derive their keys from
// m_clock, which the server under test uses too, so the windows agree.
class CerHandlerTest : public ServerFixture {
 protected:
  // The transport text of plain under the window keysBack windows before the clock's.
  std::string Enc(const std::string& plain, int keysBack = 0) {
    // With the clock at 16:35, keysBack 1 gives 16:25 and 2 gives 16:15. Only the minute changes,
    // with no borrow from the hour.
    CLocalTime t = m_clock.Now();
    t.minute -= 10 * keysBack;  // 16:35 less at most 30 minutes stays within the hour
    return EncipherText(plain, ChannelKeyOf(t));
  }

  // The two strings stay empty while bValid is false, so tests assert bValid before they compare
  // them.
  struct CLine {
    bool bValid = false;
    std::string strCallback;
    std::string strReply;  // deciphered under the current window's key
  };

  // The body must be exactly one line: name({message:"HEX"});
  CLine ParseLine(const std::string& body) {
    static const std::string kMiddle = "({message:\"";
    static const std::string kTail = "\"});";
    CLine line;
    const size_t middle = body.find(kMiddle);
    // The size check keeps the middle and the tail from overlapping, so the length computed for
    // hex cannot wrap below zero.
    if (middle == std::string::npos || body.size() < middle + kMiddle.size() + kTail.size() ||
        body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0) {
      return line;
    }
    // For cb({message:"AB"}); the body has 19 characters, middle is 2, kMiddle 11 and kTail 4
    // long: the hex starts at 13 and has 19 - 2 - 11 - 4 = 2 characters.
    const std::string hex = body.substr(middle + kMiddle.size(), body.size() - middle - kMiddle.size() - kTail.size());
    // Lower-case digits make the line invalid; an empty message passes this check.
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return line;
    line.bValid = true;
    line.strCallback = body.substr(0, middle);
    line.strReply = DecipherText(hex, MakeChannelKeys(m_clock)[0]);
    // Enciphering the deciphered text again must give the same digits, so a reply that merely
    // deciphers to something readable is not enough.
    EXPECT_EQ(hex, EncipherText(line.strReply, MakeChannelKeys(m_clock)[0]));
    return line;
  }
};

// Escapes every byte, even those that need none: "A1" becomes "%41%31". The unsigned char keeps
// bytes from 0x80 up from being sign-extended into more than two digits, and buf holds exactly
// "%XX" and its terminator.
std::string PercentEscapeAll(const std::string& text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}

TEST_F(CerHandlerTest, AnswersEveryCommandWithOneEncipheredJsonpLine) {
  struct Case {
    const char* name;
    bool bPost;
    std::string query;  // GET: after "/cer?"; POST: the body
    const char* callback;
    const char* reply;  // null: the customstr text
  };
  const std::string command = Enc(kCustomStr);
  // The rows separate three failures. "unknown stream" is for data that does not decipher under
  // the current or previous window, or whose text starts with a blank; "unknown command" is for
  // broken JSON or an unknown funname; "catch an exception" is for a number where a string is
  // expected. In the last case a calback in the same command is not used either.
  const Case cases[] = {
      {"no parameters", false, "", "callback", "unknown stream"},
      {"empty data", false, "data=", "callback", "unknown stream"},
      {"undecipherable data", false, "data=0123456789ABCDEF", "callback", "unknown stream"},
      {"not hexadecimal", false, "data=xyz", "callback", "unknown stream"},
      {"current window", false, "data=" + command, "callback", nullptr},
      {"previous window", false, "data=" + Enc(kCustomStr, 1), "callback", nullptr},
      {"two windows back", false, "data=" + Enc(kCustomStr, 2), "callback", "unknown stream"},
      {"key DATA", false, "DATA=" + command, "callback", nullptr},
      {"key in mixed case", false, "dAtA=" + command, "callback", nullptr},
      {"first of two data keys", false, "data=" + command + "&data=00", "callback", nullptr},
      {"first of two data keys, undecipherable", false, "data=00&DATA=" + command, "callback", "unknown stream"},
      {"percent-escaped data", false, "data=" + PercentEscapeAll(command), "callback", nullptr},
      {"a callback parameter is not read", false, "callback=evil&data=" + command, "callback", nullptr},
      {"leading blank", false, "data=" + Enc(" {\"funname\":\"customstr\"}"), "callback", "unknown stream"},
      {"invalid json", false, "data=" + Enc("{\"funname\":"), "callback", "unknown command"},
      {"number member", false, "data=" + Enc(R"({"funname":7})"), "callback", "catch an exception"},
      {"number member before calback", false, "data=" + Enc(R"({"pinrtry":3,"calback":"cb"})"), "callback",
       "catch an exception"},
      {"unknown funname under calback", false, "data=" + Enc(R"({"funname":"nope","calback":"page.onReply"})"),
       "page.onReply", "unknown command"},
      {"customstr under calback", false, "data=" + Enc(R"({"funname":"CUSTOMSTR","calback":"cb"})"), "cb",
       nullptr},
      {"empty calback", false, "data=" + Enc(R"({"funname":"customstr","calback":""})"), "callback", nullptr},
      {"post body", true, "data=" + command, "callback", nullptr},
      {"post body that fails to parse", true, "data=" + command + "&x=a b", "callback", "unknown stream"},
  };
  for (const Case& c : cases) {
    CHttpReply reply = c.bPost ? Post("/cer", c.query) : Get("/cer?" + c.query);
    CLine line = ParseLine(reply.strBody);
    ASSERT_TRUE(line.bValid) << c.name << ": " << reply.strBody;
    EXPECT_EQ(line.strCallback, c.callback) << c.name;
    EXPECT_EQ(line.strReply, c.reply ? std::string(c.reply) : CustomStrText()) << c.name;
  }
}

// The command in the URI is one that a GET would have answered with the customstr text, so
// "unknown stream" shows that a POST takes its data from the body alone.
TEST_F(CerHandlerTest, PostIgnoresTheDataInItsUri) {
  CHttpReply reply = Post("/cer?data=" + Enc(kCustomStr), "");
  CLine line = ParseLine(reply.strBody);
  ASSERT_TRUE(line.bValid) << reply.strBody;
  EXPECT_EQ(line.strReply, "unknown stream");
}

TEST_F(CerHandlerTest, TheCustomStrTextComesBackAlikeOnEveryCall) {
  const std::string query = "/cer?data=" + Enc(kCustomStr);
  CHttpReply first = Get(query);
  CHttpReply second = Get(query);
  // Compares the enciphered bytes, which can match only while both replies are made under the same
  // window's key.
  EXPECT_EQ(first.strBody, second.strBody);
  EXPECT_EQ(ParseLine(first.strBody).strReply, CustomStrText());
}

// The name is written unescaped into a text/html reply, so only plain
// function references are used; anything else falls back to "callback".
TEST_F(CerHandlerTest, UsesTheCalbackNameOnlyWhenItIsAFunctionReference) {
  struct Case {
    std::string name;
    bool bAccepted;
  };
  // The limit is 128 characters for the whole reference, dots included: 64 + 1 + 63 is accepted,
  // 129 is not. Each part between dots must be non-empty and must not start with a digit.
  const Case cases[] = {
      {"cb", true},
      {"_", true},
      {"$", true},
      {"jQuery1124_0987", true},
      {"app.handlers.$onReply2", true},
      {std::string(128, 'a'), true},
      {std::string(64, 'a') + "." + std::string(63, 'b'), true},
      {std::string(129, 'a'), false},
      {"1cb", false},
      {"a.1b", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"a b", false},
      {"a-b", false},
      {"a[0]", false},
      {"alert(1);x", false},
      {"</script><script>alert(document.cookie)</script>", false},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    // The name goes into the JSON as it stands, so a row with a quote or backslash would need
    // escaping first.
    const std::string command = R"({"funname":"customstr","calback":")" + c.name + "\"}";
    CHttpReply reply = Post("/cer", "data=" + Enc(command));
    CLine line = ParseLine(reply.strBody);
    ASSERT_TRUE(line.bValid) << c.name << ": " << reply.strBody;
    EXPECT_EQ(line.strCallback, c.bAccepted ? c.name : "callback") << c.name;
    EXPECT_EQ(line.strReply, CustomStrText()) << c.name;
  }
}

// A command that starts without blocking holds back nothing while it is
// pending ("/" and "customstr" are answered), and each of its replies goes
// out when another thread hands it over, whatever the order; a start that
// throws is answered "catch an exception".
TEST_F(CerHandlerTest, ACommandThatStartsWithoutBlockingIsAnsweredWhenItIsDone) {
  // Guards vecStarted, which fnStart fills on the server's side while the test polls its size.
  std::mutex mutex;
  std::vector<std::pair<CRequestRecord*, std::function<void()>>> vecStarted;
  // The blocking function must not run when fnStart is set, so it reports a failure if it does.
  CCommand later{"later", [](CRequestRecord&) { ADD_FAILURE() << "ran blocking"; }, kReplyDevices};
  later.fnStart = [&](CRequestRecord& record, std::function<void()> fnDone) {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps the record's address, not a copy: the finisher writes the result through it, so the
    // record has to live until fnDone is called.
    vecStarted.emplace_back(&record, std::move(fnDone));
  };
  CCommand throws{"throws", [](CRequestRecord&) {}, 0};
  throws.fnStart = [](CRequestRecord&, std::function<void()>) { throw std::bad_alloc(); };
  // Port 0 lets the system pick a free port, read back below. The server is declared after mutex
  // and vecStarted, so it is destroyed before the objects its commands refer to.
  CWebServer server("127.0.0.1", 0, {later, throws, {"customstr", nullptr, 0, &CustomStrText()}}, m_clock);
  ASSERT_TRUE(server.Start());
  const int port = server.GetBoundPort();

  constexpr int kPending = 3;
  std::vector<std::future<CHttpReply>> vecReplies;
  for (int i = 0; i < kPending; ++i) {
    // Each request blocks until its reply arrives, so each needs a thread of its own; a deferred
    // launch would send nothing before get().
    vecReplies.push_back(std::async(std::launch::async, [&] {
      return SendRawRequest(port, GetRequest("/cer?data=" + Enc(R"({"funname":"later"})")), 10000);
    }));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      // The lock ends with the inner block, before the sleep, so that fnStart can add the next
      // entry meanwhile.
      std::lock_guard<std::mutex> lock(mutex);
      if (vecStarted.size() == kPending) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // All three "later" commands are pending from here until the finisher runs, so these answers
  // show that they hold up neither the page nor other commands.
  EXPECT_EQ(SendRawRequest(port, GetRequest("/")).strStatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(ParseLine(SendRawRequest(port, GetRequest("/cer?data=" + Enc(kCustomStr))).strBody).strReply,
            CustomStrText());
  EXPECT_EQ(ParseLine(SendRawRequest(port, GetRequest("/cer?data=" + Enc(R"({"funname":"throws"})"))).strBody)
                .strReply,
            "catch an exception");

  // Completes the commands last to first, from a thread that is not the server's. It takes no
  // lock, since all three starts have been seen and no further "later" request is sent.
  std::thread finisher([&] {
    for (int i = kPending - 1; i >= 0; --i) {
      auto& [pRecord, fnDone] = vecStarted[static_cast<size_t>(i)];
      // Set before fn() is called, as the reply may go out from then on. The entry at index 2 gets
      // "42", the one at 0 gets "40".
      pRecord->errcode = std::to_string(40 + i);
      std::function<void()> fn = std::move(fnDone);
      fn();
    }
  });
  finisher.join();
  std::vector<std::string> vecCodes;
  for (auto& reply : vecReplies) {
    const std::string text = ParseLine(reply.get().strBody).strReply;
    const size_t at = text.find("\"errcode\" : \"");
    ASSERT_NE(at, std::string::npos) << text;
    // 13 is the length of the searched text up to and including the opening quote of the value;
    // the codes have two digits.
    vecCodes.push_back(text.substr(at + 13, 2));
    EXPECT_NE(text.find("\"devices\" : null"), std::string::npos) << text;
  }
  // The clients' order need not be the order in which the server started the commands, so only the
  // set of codes is compared. A code that came twice or went missing would still show.
  std::sort(vecCodes.begin(), vecCodes.end());
  EXPECT_EQ(vecCodes, (std::vector<std::string>{"40", "41", "42"}));
  EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace qal::test
