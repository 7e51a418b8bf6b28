// The real qalservice executable in console mode, copied into a temporary
// folder and started with a cap on its connections (CappedService.h), for
// the flood tests (FloodTest.cpp, posix/FloodOtherProcessTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/fakes/TestSocket.h"
#include "tests/load/CappedService.h"
#include "tests/service/TempDir.h"

namespace qal {

constexpr int kIdleOfAnother = 3000;  // three times the service's cap
// This process holds the flood's sockets, or another one's 3,000.
constexpr size_t kSocketsNeeded = kIdleOfAnother + 256;

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::AllowSockets(kSocketsNeeded)) {
      GTEST_SKIP() << "the hard descriptor limit is below " << kSocketsNeeded;
    }
    std::filesystem::copy_file(test::BuildFolder(QAL_SERVICE_FOLDER) + QAL_SERVICE_FILE, m_dir.File(QAL_SERVICE_FILE));
    std::filesystem::permissions(m_dir.File(QAL_SERVICE_FILE), std::filesystem::perms::owner_all);
    const test::CCappedLaunch launch = test::CappedServiceLaunch(m_dir.File(QAL_SERVICE_FILE));
    m_dir.Write("config.ini", "[setting]\nport=0\nhost=127.0.0.1\n" + launch.strSettings);
    m_pService = std::make_unique<test::CTestChild>(launch.strProgram, launch.vecArgs,
                                                    std::map<std::string, std::string>{},
                                                    std::vector<std::string>{"INVOCATION_ID", "NOTIFY_SOCKET"},
                                                    m_dir.File("stderr.txt"));
    // Under wine a program's first start takes seconds: a bound, not a wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_nPort == 0 && std::chrono::steady_clock::now() < deadline && !m_pService->HasExited()) {
      m_nPort = test::ListeningPort(Log());
      if (m_nPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(m_nPort, 0) << Log();
  }
  void TearDown() override {
    if (m_pService) {
      m_pService->RequestStop();
      (void)m_pService->WaitExitCode();
    }
  }
  std::string Log() const { return ReadFileText(m_dir.File("stderr.txt")); }

  // Connections begun at once, in bursts small enough for the system's queue
  // of new connections, so that the service gets to its cap rather than TCP
  // dropping the surplus.
  static std::vector<test::CTestSocket> StartConnections(int nPort, int nCount) {
    std::vector<test::CTestSocket> sockets;
    for (int i = 0; i < nCount; ++i) {
      sockets.push_back(test::CTestSocket::StartConnect("127.0.0.1", nPort));
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sockets;
  }

  CTempDir m_dir;
  std::unique_ptr<test::CTestChild> m_pService;
  int m_nPort = 0;
};

}  // namespace qal
