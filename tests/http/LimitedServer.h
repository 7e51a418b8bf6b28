// The web server with connection limits over loopback, shared by the
// portable limit tests and the POSIX one that runs out of descriptors.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/CWebServer.h"
#include "protocol/CustomStr.h"
#include "tests/common/FixedClock.h"
#include "tests/fakes/RawHttpClient.h"

namespace qal {

// A server with the given limits whose warnings are collected.
class LimitedServer : public ::testing::Test {
 protected:
  test::CFixedClock m_clock{2026, 12, 22, 16, 35, 0};
  std::unique_ptr<CWebServer> m_pServer;
  int m_nPort = 0;
  std::mutex m_mutex;
  std::vector<std::string> m_vecWarnings;

  void StartServer(size_t nMax, std::chrono::milliseconds deadline) {
    m_pServer = std::make_unique<CWebServer>(
        "127.0.0.1", 0, CCommandTable{{"customstr", nullptr, 0, &CustomStrText()}}, m_clock);
    m_pServer->SetConnectionLimits({nMax, deadline, [this](const std::string& text) {
                                      std::lock_guard<std::mutex> lock(m_mutex);
                                      m_vecWarnings.push_back(text);
                                    }});
    ASSERT_TRUE(m_pServer->Start());
    m_nPort = m_pServer->GetBoundPort();
    ASSERT_NE(m_nPort, 0);
  }
  void TearDown() override {
    if (m_pServer) m_pServer->Stop();
  }
  size_t Warnings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecWarnings.size();
  }
  // Opens a connection that sends nothing, and gives the server time to accept it.
  std::unique_ptr<test::CRawHttpConnection> Idle() {
    auto connection = std::make_unique<test::CRawHttpConnection>(m_nPort, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return connection;
  }
  // Opens a connection whose whole request gets no reply (its URI does not
  // parse), so it waits until the deadline and is never closed for room.
  std::unique_ptr<test::CRawHttpConnection> Waiting() {
    auto connection =
        std::make_unique<test::CRawHttpConnection>(m_nPort, "GET /{ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return connection;
  }
  // True when "GET /" on a new connection is answered within timeoutMs.
  bool RootAnswered(int timeoutMs) {
    return test::CRawHttpConnection(m_nPort, test::GetRequest("/")).ReadReply(timeoutMs).strStatusLine == "HTTP/1.1 200 OK";
  }
};

}  // namespace qal
