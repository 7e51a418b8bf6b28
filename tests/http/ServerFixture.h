// A real CWebServer on 127.0.0.1, port 0, under a fixed clock, with the one
// command "customstr" and an extra route "/echo" that writes back the
// parameter list it was given.
#pragma once

#include <gtest/gtest.h>

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>

#include <memory>
#include <string>

#include "http/CWebServer.h"
#include "protocol/CustomStr.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"

namespace qal::test {

// Each pair as "key=value;", in list order.
inline void EchoQuery(const CRequestInfo&, const evkeyvalq& query, evbuffer* body) {
  for (const evkeyval* pair = query.tqh_first; pair != nullptr; pair = pair->next.tqe_next) {
    evbuffer_add_printf(body, "%s=%s;", pair->key, pair->value);
  }
}

class ServerFixture : public ::testing::Test {
 protected:
  // 16:35 on 22 December: the current window is "12221630", the previous "12221620".
  CFixedClock m_clock{2026, 12, 22, 16, 35, 0};
  std::unique_ptr<CWebServer> m_pServer;
  int m_nPort = 0;

  void SetUp() override {
    m_pServer = std::make_unique<CWebServer>(
        "127.0.0.1", 0, CCommandTable{{"customstr", nullptr, 0, &CustomStrText()}}, m_clock);
    m_pServer->AddRoute("/echo", &EchoQuery);
    ASSERT_TRUE(m_pServer->Start());
    ASSERT_TRUE(m_pServer->IsRunning());
    m_nPort = m_pServer->GetBoundPort();
    ASSERT_NE(m_nPort, 0);
  }
  void TearDown() override {
    if (m_pServer) m_pServer->Stop();
  }

  CHttpReply Get(const std::string& target) { return SendRawRequest(m_nPort, GetRequest(target)); }
  CHttpReply Post(const std::string& target, const std::string& body) {
    return SendRawRequest(m_nPort, PostRequest(target, body));
  }
};

}  // namespace qal::test
