// Which pages may use "/cer", over real loopback connections to a running
// CWebServer: the request's origin (Origin, else the Referer's origin)
// against the [security] origins list, the Host header against DNS
// rebinding, the refused reply, and the warnings about refusals.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ChannelCipher.h"
#include "http/CRequestGuard.h"
#include "http/CWebServer.h"
#include "protocol/CustomStr.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"

namespace qal::test {
namespace {

const char kDefault[] = "(no key)";  // the origins setting absent: the default list

// The list of the table's rows that name sites of their own.
const char kSites[] = "https://App.Example.com, http://intranet.example:* http://lan.example:8080/ null bogus";

class OriginCheckTest : public ::testing::Test {
 protected:
  CFixedClock m_clock{2026, 12, 22, 16, 35, 0};
  std::map<std::string, std::unique_ptr<CWebServer>> m_mapServers;  // by origins value
  std::vector<std::string> m_vecWarnings;
  CWarningThrottle::Clock::time_point m_now{};

  void TearDown() override {
    for (auto& [origins, server] : m_mapServers) server->Stop();
  }

  // A server on 127.0.0.1 whose list is origins (kDefault: the default one)
  // and whose configured listening address is listenHost.
  CWebServer& Server(const std::string& origins, const std::string& listenHost = "127.0.0.1") {
    const std::string key = origins + "\n" + listenHost;
    auto it = m_mapServers.find(key);
    if (it != m_mapServers.end()) return *it->second;
    auto guard = std::make_shared<CRequestGuard>(
        origins == kDefault ? COriginList::Default() : COriginList::Parse(origins), CHostList(listenHost),
        [this](const std::string& text) { m_vecWarnings.push_back(text); }, [this] { return m_now; });
    auto server = std::make_unique<CWebServer>(
        "127.0.0.1", 0, CCommandTable{{"customstr", nullptr, 0, &CustomStrText()}}, m_clock, guard);
    EXPECT_TRUE(server->Start());
    return *m_mapServers.emplace(key, std::move(server)).first->second;
  }

  std::string Command(const std::string& json) { return EncipherText(json, MakeChannelKeys(m_clock)[0]); }

  // The reply line's callback and deciphered text.
  std::pair<std::string, std::string> Send(CWebServer& server, const std::string& request) {
    const std::string body = SendRawRequest(server.GetBoundPort(), request).strBody;
    const size_t open = body.find("({message:\"");
    if (open == std::string::npos || body.size() < open + 15) return {"", "no JSONP line: " + body};
    const std::string hex = body.substr(open + 11, body.size() - open - 11 - 4);
    return {body.substr(0, open), DecipherText(hex, MakeChannelKeys(m_clock)[0])};
  }
};

TEST_F(OriginCheckTest, RunsTheCommandOnlyForAllowedPagesAndHosts) {
  struct Case {
    const char* name;
    std::string origins;
    bool bPost;
    std::string headers;  // the header lines, each ending in CRLF
    bool bAllowed;
    std::string listenHost = "127.0.0.1";
  };
  auto referer = [](const std::string& url) { return "Host: 127.0.0.1:9123\r\nReferer: " + url + "\r\n"; };
  auto origin = [](const std::string& text) { return "Host: 127.0.0.1:9123\r\nOrigin: " + text + "\r\n"; };
  const Case cases[] = {
      // The default list: pages of this machine, http or https, any port.
      {"default: 127.0.0.1 page", kDefault, false, referer("http://127.0.0.1:28001/demo/index.html"), true},
      {"default: localhost page", kDefault, false, referer("http://localhost:28002/"), true},
      {"default: [::1] page over https", kDefault, false, referer("https://[::1]:8443/x?y#z"), true},
      {"default: localhost on its default port", kDefault, false, referer("http://localhost/"), true},
      {"default: another loopback address", kDefault, false, referer("http://127.0.0.2:28001/"), false},
      {"default: a foreign site", kDefault, false, referer("http://x.example/"), false},
      {"default: a look-alike name", kDefault, false, referer("http://127.0.0.1.x.example/"), false},
      {"default: a Referer with user information", kDefault, false, referer("http://127.0.0.1@x.example/"), false},
      {"default: a file page", kDefault, false, referer("file:///home/u/page.html"), false},
      {"default: no origin at all", kDefault, false, "Host: 127.0.0.1\r\n", false},
      {"default: Origin null", kDefault, false, origin("null"), false},
      {"default: Origin outranks Referer", kDefault, false,
       "Host: 127.0.0.1\r\nOrigin: http://x.example\r\nReferer: http://127.0.0.1:8080/\r\n", false},
      {"default: POST from a page of this machine", kDefault, true, origin("http://localhost:3000"), true},
      {"default: POST from a foreign site", kDefault, true, origin("http://x.example"), false},
      {"default: POST with a garbled Origin", kDefault, true, origin("localhost"), false},
      // A list of the deployment's own sites replaces the default one.
      {"sites: default port of https", kSites, false, referer("https://app.example.com/sign"), true},
      {"sites: that port written out", kSites, true, origin("https://app.example.com:443"), true},
      {"sites: another port", kSites, true, origin("https://app.example.com:8443"), false},
      {"sites: another scheme", kSites, true, origin("http://app.example.com"), false},
      {"sites: letter case", kSites, false, referer("HTTPS://APP.EXAMPLE.COM/Sign"), true},
      {"sites: port wildcard", kSites, false, referer("http://intranet.example:5000/"), true},
      {"sites: port wildcard, default port", kSites, true, origin("http://intranet.example"), true},
      {"sites: port given, trailing slash in the entry", kSites, true, origin("http://lan.example:8080"), true},
      {"sites: port given, another port", kSites, true, origin("http://lan.example"), false},
      {"sites: a subdomain", kSites, true, origin("https://evil.app.example.com"), false},
      {"sites: null listed", kSites, true, origin("null"), true},
      {"sites: this machine no longer listed", kSites, false, referer("http://127.0.0.1:8080/"), false},
      {"sites: a malformed entry allows nothing", kSites, false, referer("http://bogus/"), false},
      // "*" allows every page, and requests with no origin.
      {"star: foreign site", "*", true, origin("http://x.example"), true},
      {"star: no origin at all", "*", false, "Host: 127.0.0.1\r\n", true},
      // An empty value allows no page.
      {"empty: page of this machine", "", false, referer("http://127.0.0.1:8080/"), false},
      // The Host header, against DNS rebinding.
      {"host: a rebinding name", kDefault, false,
       "Host: attacker.example:9123\r\nReferer: http://127.0.0.1:8080/\r\n", false},
      {"host: localhost", kDefault, false, "Host: LocalHost:9123\r\nReferer: http://127.0.0.1:8080/\r\n", true},
      {"host: [::1] with a port", kDefault, false, "Host: [::1]:9123\r\nReferer: http://127.0.0.1:8080/\r\n",
       true},
      {"host: 127.0.0.1 with a port that is not one", kDefault, false,
       "Host: 127.0.0.1:x.example\r\nReferer: http://127.0.0.1:8080/\r\n", false},
      {"host: rebinding under star", "*", false, "Host: attacker.example\r\n", false},
      {"host: the configured listening address", kDefault, false,
       "Host: 192.168.7.5:9123\r\nReferer: http://127.0.0.1:8080/\r\n", true, "192.168.7.5"},
      {"host: any address when listening on all", kDefault, false,
       "Host: 192.168.7.5:9123\r\nReferer: http://127.0.0.1:8080/\r\n", false, "0.0.0.0"},
  };
  const std::string data = "data=" + Command(R"({"funname":"customstr"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWebServer& server = Server(c.origins, c.listenHost);
    const std::string request = c.bPost ? PostRequest("/cer", data, c.headers) : GetRequest("/cer?" + data, c.headers);
    EXPECT_EQ(Send(server, request).second, c.bAllowed ? CustomStrText() : "origin not allowed");
  }
  // HTTP/1.0 without a Host header passes the Host check; the origin still counts.
  EXPECT_EQ(Send(Server(kDefault), "GET /cer?" + data + " HTTP/1.0\r\nReferer: http://localhost:1/\r\n\r\n").second,
            CustomStrText());
  EXPECT_EQ(Send(Server(kDefault), "GET /cer?" + data + " HTTP/1.0\r\n\r\n").second, "origin not allowed");
}

TEST_F(OriginCheckTest, TheRefusedReplyUsesTheCommandsCallbackLikeAnyReply) {
  struct Case {
    const char* name;
    std::string data;
    const char* callback;
  };
  const Case cases[] = {
      {"safe calback", Command(R"({"funname":"getsig","signsrc":"secret","calback":"page.onReply"})"),
       "page.onReply"},
      {"unsafe calback", Command(R"j({"funname":"usbkey","calback":"alert(1)"})j"), "callback"},
      {"unreadable command", Command(R"({"funname":7,"calback":"cb"})"), "callback"},
      {"undecipherable data", "0123456789ABCDEF", "callback"},
      {"no data", "", "callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = GetRequest("/cer?data=" + c.data, "Host: 127.0.0.1\r\nReferer: http://x.example/\r\n");
    CHttpReply reply = SendRawRequest(Server(kDefault).GetBoundPort(), request);
    EXPECT_EQ(reply.strStatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(reply.Header("Server"), "qalserver");
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    const std::string line = c.callback + std::string("({message:\"") +
                             EncipherText("origin not allowed", MakeChannelKeys(m_clock)[0]) + "\"});";
    EXPECT_EQ(reply.strBody, line);
  }
}

TEST_F(OriginCheckTest, OtherPathsStayEmptyRepliesWhateverTheOrigin) {
  for (const char* target : {"/", "/index.html", "/cer/"}) {
    CHttpReply reply =
        SendRawRequest(Server("").GetBoundPort(), GetRequest(target, "Host: attacker.example\r\n"));
    EXPECT_EQ(reply.strStatusLine, "HTTP/1.1 200 OK") << target;
    EXPECT_EQ(reply.strBody, "") << target;
  }
}

TEST_F(OriginCheckTest, WarnsOfEachRefusedOriginOnceAMinuteWithoutTheRequestsData) {
  CWebServer& server = Server(kDefault);
  const std::string data = "/cer?data=" + Command(R"({"funname":"verify","pincode":"12345678"})");
  auto from = [&](const std::string& headers) { (void)Send(server, GetRequest(data, headers)); };
  from("Host: 127.0.0.1\r\nReferer: http://x.example/a\r\n");
  from("Host: 127.0.0.1\r\nReferer: http://x.example/b\r\n");  // the same origin: no second warning
  from("Host: 127.0.0.1\r\nOrigin: http://y.example:81\r\n");
  from("Host: 127.0.0.1\r\n");
  from("Host: rebind.example:9123\r\nReferer: http://127.0.0.1:1/\r\n");
  from("Host: 127.0.0.1\r\nOrigin: http://z.example\x01\x7f\r\n");
  from("Host: 127.0.0.1\r\nReferer: http://127.0.0.1:8080/\r\n");  // allowed: no warning
  m_now += std::chrono::seconds(59);
  from("Host: 127.0.0.1\r\nReferer: http://x.example/c\r\n");
  m_now += std::chrono::seconds(2);
  from("Host: 127.0.0.1\r\nReferer: http://x.example/d\r\n");

  const std::string advice = " refused; add it to [security] origins in config.ini to allow it";
  const std::vector<std::string> expected = {
      "request from origin http://x.example" + advice,
      "request from origin http://y.example:81" + advice,
      "request from no origin refused; it sent neither Origin nor Referer, which only \"*\" in [security] "
      "origins in config.ini allows",
      "request for host rebind.example:9123 refused; the Host header must name 127.0.0.1, localhost, [::1] or "
      "the [setting] host of config.ini",
      "request from origin http://z.example??" + advice,
      "request from origin http://x.example" + advice,
  };
  EXPECT_EQ(m_vecWarnings, expected);
}

}  // namespace
}  // namespace qal::test
