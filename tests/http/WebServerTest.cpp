// CWebServer over real loopback sockets: replies and headers, routing, the
// parameter list for GET and POST, requests that get no reply or are
// refused, the listening address, and the thread's life from Start to Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/fakes/ReservedPort.h"
#include "tests/http/ServerFixture.h"

namespace qal::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls cond every 20 ms for at most timeoutMs.
template <typename Cond>
bool WaitFor(Cond cond, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool IsJsonpLine(const std::string& body) { return body.rfind("callback({message:\"", 0) == 0; }

TEST_F(ServerFixture, EveryReplyIs200OkWithItsFourHeadersInOrder) {
  const std::string requests[] = {
      GetRequest("/"),
      GetRequest("/cer"),
      GetRequest("/nowhere?data=1"),
      PostRequest("/cer", "data=ABC"),
      PostRequest("/other", ""),
      "GET /cer HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : requests) {
    CHttpReply reply = SendRawRequest(m_nPort, request);
    SCOPED_TRACE(request);
    EXPECT_EQ(reply.strStatusLine.substr(reply.strStatusLine.find(' ')), " 200 OK");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& header : reply.vecHeaders) {
      if (header.first == "Content-Type" || header.first == "Server" || header.first == "Connection" ||
          header.first == "Cache-Control") {
        ours.push_back(header);
      }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/html; charset=UTF-8"}, {"Server", "qalserver"}, {"Connection", "close"},
        {"Cache-Control", "no-store"}};
    EXPECT_EQ(ours, expected);
    EXPECT_TRUE(reply.bClosedByPeer);  // one request per connection
  }
}

TEST_F(ServerFixture, RoutesByTheWholePathIgnoringLetterCase) {
  struct Case {
    const char* target;
    bool bCer;  // answered by the "/cer" handler, else an empty body
  };
  const Case cases[] = {
      {"/cer", true},       {"/CER", true},    {"/Cer?data=", true}, {"/cer/", false},
      {"/", false},         {"/cerx", false},  {"/ce", false},       {"/%63er", false},
      {"/cer/x", false},    {"//cer", false},
  };
  for (const Case& c : cases) {
    for (bool bPost : {false, true}) {
      CHttpReply reply = bPost ? Post(c.target, "") : Get(c.target);
      SCOPED_TRACE(std::string(bPost ? "POST " : "GET ") + c.target);
      ASSERT_TRUE(reply.bReceived);
      if (c.bCer) {
        EXPECT_TRUE(IsJsonpLine(reply.strBody)) << reply.strBody;
      } else {
        EXPECT_EQ(reply.strBody, "");
      }
    }
  }
}

TEST_F(ServerFixture, BuildsTheParameterListFromTheQueryOrThePostBody) {
  struct Case {
    const char* name;
    bool bPost;
    const char* target;
    std::string body;
    const char* echoed;
  };
  const Case cases[] = {
      {"get query", false, "/echo?data=ABC", "", "data=ABC;"},
      {"no query", false, "/echo", "", ""},
      {"post body", true, "/echo", "data=ABC", "data=ABC;"},
      {"post ignores its uri query", true, "/echo?data=ABC", "", ""},
      {"post body wins over uri query", true, "/echo?data=URI", "data=BODY", "data=BODY;"},
      {"order kept, repeats kept", false, "/echo?b=2&a=1&b=3", "", "b=2;a=1;b=3;"},
      {"percent-escapes and plus", false, "/echo?data=%41%62+c%2B%25", "", "data=Ab c+%;"},
      {"keys as sent", false, "/echo?%64ata=1&DATA=2", "", "%64ata=1;DATA=2;"},
      {"empty value", false, "/echo?data=", "", "data=;"},
      {"pair without =", false, "/echo?a=1&b", "", ""},
      {"empty name", false, "/echo?a=1&=2", "", ""},
      {"post body with a raw space", true, "/echo", "data=A B", ""},
      {"post body with a quotation mark", true, "/echo", "data=\"A\"", ""},
      {"post body with a brace", true, "/echo", "data={}", ""},
      {"post body ends at a zero byte", true, "/echo", std::string("a=1\0b=2", 7), "a=1;"},
  };
  for (const Case& c : cases) {
    CHttpReply reply = c.bPost ? Post(c.target, c.body) : Get(c.target);
    EXPECT_EQ(reply.strStatusLine, "HTTP/1.1 200 OK") << c.name;
    EXPECT_EQ(reply.strBody, c.echoed) << c.name;
  }
}

TEST_F(ServerFixture, SendsNothingForAUriThatDoesNotParse) {
  // libevent's request line lets these through; its URI parser does not.
  const char* targets[] = {"/cer?data={}", "/cer?data=\"x\"", "/echo|x"};
  std::vector<std::unique_ptr<CRawHttpConnection>> vecUnanswered;
  for (const char* target : targets) {
    vecUnanswered.push_back(std::make_unique<CRawHttpConnection>(m_nPort, GetRequest(target)));
  }
  // The unanswered requests hold nothing up: one sent after them is answered,
  // so the server has read them by now.
  EXPECT_EQ(Get("/echo?a=1").strBody, "a=1;");
  // The stop closes their connections: what they got until then is all they get.
  m_pServer->Stop();
  for (size_t i = 0; i < vecUnanswered.size(); ++i) {
    CHttpReply reply = vecUnanswered[i]->ReadReply(5000);
    EXPECT_FALSE(reply.bReceived) << targets[i] << ": " << reply.strStatusLine;
    EXPECT_TRUE(reply.bClosedByPeer) << targets[i];
  }
}

TEST_F(ServerFixture, RefusesOversizedRequestsWithoutCallingTheProgram) {
  const std::string big(1100 * 1024, 'a');
  const std::string fitting(200 * 1024, 'a');
  struct Case {
    const char* name;
    std::string request;
    const char* status;  // libevent's own refusal, or the program's reply
  };
  const Case cases[] = {
      {"declared body of 2 MiB, never sent",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\na=1",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"body over 1 MiB", PostRequest("/echo", "a=" + big), "HTTP/1.1 413 Request Entity Too Large"},
      {"header over 1 MiB", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Pad: " + big + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"uri over 1 MiB", GetRequest("/echo?a=" + big), "HTTP/1.1 400 Bad Request"},
      {"uri of 200 KiB", GetRequest("/echo?a=" + fitting), "HTTP/1.1 200 OK"},
      {"body of 200 KiB", PostRequest("/echo", "a=" + fitting), "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    CHttpReply reply = SendRawRequest(m_nPort, c.request, 5000);
    EXPECT_EQ(reply.strStatusLine, c.status) << c.name;
    EXPECT_TRUE(reply.bClosedByPeer) << c.name;
    if (reply.strStatusLine == "HTTP/1.1 200 OK") {
      EXPECT_EQ(reply.strBody, "a=" + fitting + ";") << c.name;
    }
  }
  EXPECT_EQ(Get("/echo?a=1").strBody, "a=1;");
}

TEST_F(ServerFixture, ListensOnlyOnTheGivenAddress) {
  EXPECT_TRUE(CanConnect("127.0.0.1", m_nPort));
  EXPECT_FALSE(CanConnect("127.0.0.2", m_nPort));  // also loopback, but not the bound address
}

TEST_F(ServerFixture, RefusesASecondStartWhileRunning) {
  EXPECT_FALSE(m_pServer->Start());
  EXPECT_TRUE(m_pServer->IsRunning());
  EXPECT_EQ(Get("/echo?a=1").strBody, "a=1;");
}

TEST_F(ServerFixture, ThreadEndsAtOnceWhenThePortIsTaken) {
  CWebServer second("127.0.0.1", m_nPort, {});
  EXPECT_TRUE(second.Start());
  EXPECT_TRUE(WaitFor([&] { return !second.IsRunning(); }, 2000));
  EXPECT_EQ(second.GetBoundPort(), 0);
  auto start = Clock::now();
  EXPECT_TRUE(second.Stop());
  EXPECT_LT(SecondsSince(start), 4.0);
  EXPECT_EQ(Get("/echo?a=1").strBody, "a=1;");  // the first server is untouched
}

TEST(CWebServer, BindsTheLowSixteenBitsOfThePort) {
  CReservedPort reserved;
  ASSERT_NE(reserved.Port(), 0);
  CWebServer server("127.0.0.1", 0x10000 + reserved.Port(), {});
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.GetBoundPort(), reserved.Port());
  EXPECT_TRUE(server.Stop());
}

TEST(CWebServer, StopWithoutStartDoesNothing) {
  CWebServer server("127.0.0.1", 0, {});
  EXPECT_FALSE(server.IsRunning());
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.GetBoundPort(), 0);
}

TEST(CWebServer, StopOnAnIdleServerEndsTheThreadWellWithinTheWait) {
  CWebServer server("127.0.0.1", 0, {});
  for (int round = 0; round < 2; ++round) {  // a stopped server starts again
    ASSERT_TRUE(server.Start());
    const int port = server.GetBoundPort();
    // A connection that never sends a full request is no reason to wait.
    SendRawRequest(port, "GET /cer", 100);
    auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(CanConnect("127.0.0.1", port));
  }
}

TEST(CWebServer, StopRightAfterStartIsNotLost) {
  for (int round = 0; round < 20; ++round) {
    CWebServer server("127.0.0.1", 0, {});
    ASSERT_TRUE(server.Start());
    auto start = Clock::now();
    EXPECT_TRUE(server.Stop());
    ASSERT_LT(SecondsSince(start), 4.0) << "round " << round;  // the break request was lost
    EXPECT_FALSE(server.IsRunning());
  }
}

// With a stop wait of 200 ms instead of 5 s: a handler that outlasts the
// wait is abandoned, and its thread finishes by itself once it returns.
TEST(CWebServer, StopDuringASlowHandlerWaitsThenAbandonsTheThread) {
  std::atomic<bool> bEntered{false};
  std::atomic<bool> bLeft{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> nEndNotices{0};
  auto server = std::make_unique<CWebServer>("127.0.0.1", 0, CCommandTable());
  server->SetStopWait(std::chrono::milliseconds(200));
  server->SetOnEnded([&] { ++nEndNotices; });
  server->AddRoute("/slow", [&, released](const CRequestInfo&, const evkeyvalq&, evbuffer*) {
    bEntered = true;
    released.wait_for(std::chrono::seconds(30));
    bLeft = true;
  });
  ASSERT_TRUE(server->Start());
  const int port = server->GetBoundPort();
  std::thread client([port] { SendRawRequest(port, GetRequest("/slow"), 30000); });
  ASSERT_TRUE(WaitFor([&] { return bEntered.load(); }, 3000));

  auto start = Clock::now();
  EXPECT_TRUE(server->Stop());
  EXPECT_GE(SecondsSince(start), 0.2);
  EXPECT_FALSE(bLeft.load());        // Stop gave up before the handler returned,
  EXPECT_TRUE(server->IsRunning());  // and the abandoned thread is still alive.
  EXPECT_EQ(nEndNotices.load(), 0);
  server.reset();                    // The owner may destroy the server now.

  // The thread finishes by itself once the handler returns, closing its
  // listener, and gives its end notice then.
  release.set_value();
  EXPECT_TRUE(WaitFor([&] { return nEndNotices.load() == 1 && !CanConnect("127.0.0.1", port); }, 5000));
  EXPECT_TRUE(bLeft.load());
  client.join();

  CWebServer next("127.0.0.1", 0, {});
  ASSERT_TRUE(next.Start());
  EXPECT_EQ(SendRawRequest(next.GetBoundPort(), GetRequest("/")).strStatusLine, "HTTP/1.1 200 OK");
  EXPECT_TRUE(next.Stop());
}

// The end notice comes once per thread, after IsRunning has turned false:
// after a stop, and when the listener could not be set up.
TEST(CWebServer, NoticeOfTheThreadsEndAfterAStopAndAfterAListenerFailure) {
  CWebServer first("127.0.0.1", 0, {});
  ASSERT_TRUE(first.Start());
  for (bool bPortTaken : {false, true}) {
    SCOPED_TRACE(bPortTaken ? "port taken" : "stopped");
    CWebServer server("127.0.0.1", bPortTaken ? first.GetBoundPort() : 0, {});
    std::atomic<int> nNotices{0};
    std::atomic<bool> bRunningAtNotice{true};
    server.SetOnEnded([&] {
      bRunningAtNotice = server.IsRunning();
      ++nNotices;
    });
    ASSERT_TRUE(server.Start());
    if (!bPortTaken) {
      EXPECT_EQ(nNotices.load(), 0);
      EXPECT_TRUE(server.Stop());  // joins the thread, so the notice has run
    }
    EXPECT_TRUE(WaitFor([&] { return nNotices.load() == 1; }, 5000));
    EXPECT_FALSE(bRunningAtNotice.load());
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(nNotices.load(), 1);
  }
  EXPECT_TRUE(first.Stop());
}

}  // namespace
}  // namespace qal::test
