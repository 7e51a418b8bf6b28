// A "/cer" request from a page that may not use the key reaches no vendor
// library: every key command, sent over loopback to a running CWebServer
// from a foreign page, leaves the call logs of the three test SKF libraries
// empty; the same commands from a page of this machine do reach them.
#include <gtest/gtest.h>

#include "common/ChannelCipher.h"
#include "http/CWebServer.h"
#include "operations/KeyCommands.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/operations/OperationsFixture.h"

namespace qal {
namespace {

class RefusedRequestTest : public OperationsTest {
 protected:
  test::CFixedClock m_clock{2026, 12, 22, 16, 35, 0};

  size_t CallsOfAll() const { return m_app.CallCount() + m_smart.CallCount() + m_feitian.CallCount(); }
};

TEST_F(RefusedRequestTest, KeyCommandsFromARefusedPageCallNoLibrary) {
  m_app.AddDevice("dev1", fakes::MakeDevInfo("HSIC", "S1"));
  CWebServer server("127.0.0.1", 0, KeyCommands(m_pEnv), m_clock);
  ASSERT_TRUE(server.Start());
  const char* const commands[] = {
      R"({"funname":"usbkey"})",
      R"({"funname":"getcer","manufac":"HSIC","sserial":"S1"})",
      R"({"funname":"getsig","manufac":"HSIC","sserial":"S1","pincode":"20486197","signsrc":"x"})",
      R"({"funname":"verify","manufac":"HSIC","sserial":"S1","pincode":"00000000"})",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const std::string data = "data=" + EncipherText(command, MakeChannelKeys(m_clock)[0]);
    const std::string refused[] = {
        test::GetRequest("/cer?" + data, "Host: 127.0.0.1\r\nReferer: http://x.example/\r\n"),
        test::PostRequest("/cer", data, "Host: 127.0.0.1\r\nOrigin: http://x.example\r\n"),
        test::GetRequest("/cer?" + data, "Host: 127.0.0.1\r\n"),
        test::GetRequest("/cer?" + data, "Host: rebind.example\r\nReferer: http://127.0.0.1:1/\r\n"),
    };
    for (const std::string& request : refused) {
      EXPECT_NE(test::SendRawRequest(server.GetBoundPort(), request).strBody.find("({message:\""),
                std::string::npos);
    }
    EXPECT_EQ(CallsOfAll(), 0u);
    (void)test::SendRawRequest(server.GetBoundPort(), test::GetRequest("/cer?" + data));
    EXPECT_GT(CallsOfAll(), 0u) << "the allowed request did not reach the library";
    for (auto* lib : {&m_app, &m_smart, &m_feitian}) lib->ClearCalls();
  }
  server.Stop();
}

}  // namespace
}  // namespace qal
