// The real qalservice executable, copied into a temporary folder with a
// config.ini of its own and run as a child process: the fixture of the
// executable's tests that run on every platform (ExecutableTest.cpp) and of
// those whose subject is POSIX only (posix/ExecutablePosixTest.cpp).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/fakes/TestSocket.h"
#include "tests/service/TempDir.h"

namespace qal {

// A program or library of the build's bin folder, by file name.
inline std::string BinFile(const std::string& strName) { return test::BuildFolder(QAL_SERVICE_FOLDER) + strName; }

// One HTTP/1.0 exchange with the header lines strHeaders (by default those of
// a script load from a page of this machine); the whole reply, or empty when
// nothing could be sent.
inline std::string HttpGet(uint16_t nPort, const std::string& strTarget,
                           const std::string& strHeaders = "Referer: http://127.0.0.1:8080/page.html\r\n") {
  test::CTestSocket s = test::CTestSocket::Connect("127.0.0.1", nPort);
  const std::string request = "GET " + strTarget + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + strHeaders + "\r\n";
  if (s.SendAll(request) != request.size()) return std::string();
  bool bClosed = false;
  return s.ReceiveAll(10000, bClosed);
}

// The environment names that a service manager would have set for the test runner itself.
inline const std::vector<std::string> kManagerEnv = {"INVOCATION_ID", "NOTIFY_SOCKET", "QAL_SYSTEMD_UNIT_DIR",
                                                     "QAL_SYSTEMCTL", "QAL_SOFTTOKEN_DIR"};

// How long a start may take before the test gives up on it: a bound, not a
// wait (under wine a program's first start takes seconds).
inline constexpr auto kStartBound = std::chrono::seconds(60);

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    std::filesystem::copy_file(BinFile(QAL_SERVICE_FILE), Exe());
    namespace fs = std::filesystem;
    fs::permissions(Exe(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  std::string Exe() const { return m_dir.File(QAL_SERVICE_FILE); }
  std::string Stderr() const { return ReadFileText(m_dir.File("stderr.txt")); }
  // A path in the test's folder as the system writes it (in config.ini).
  std::string NativeFile(const std::string& strName) const {
    return std::filesystem::path(m_dir.File(strName)).make_preferred().string();
  }
  // Port 0: the service binds any free port and names it on standard error.
  void WriteConfig(uint16_t nPort = 0, const std::string& strMore = "") {
    m_dir.Write("config.ini", "[setting]\nport=" + std::to_string(nPort) + "\nhost=127.0.0.1\n" + strMore);
  }
#ifdef QAL_WITH_SOFTTOKEN
  // The software token library beside the program under a vendor's name
  // ("SKF_APP" gives SKF_APP.so or SKF_APP.dll); its path.
  std::string CopyVendorLibrary(const std::string& strVendor) {
    const std::string strFile = m_dir.File(strVendor + QAL_LIBRARY_SUFFIX);
    std::filesystem::copy_file(BinFile(QAL_SOFTTOKEN_LIBRARY_FILE), strFile);
    return strFile;
  }
#endif
  std::unique_ptr<test::CTestChild> Start(const std::vector<std::string>& vecArgs,
                                          const std::map<std::string, std::string>& mapEnv = {}) {
    return std::make_unique<test::CTestChild>(Exe(), vecArgs, mapEnv, kManagerEnv, m_dir.File("stderr.txt"));
  }
  // Waits until the child accepts a connection on the port (true) or has ended (false).
  static bool WaitConnectable(test::CTestChild& child, uint16_t nPort) {
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (test::CanConnect("127.0.0.1", nPort)) return true;
      if (child.HasExited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the child says where it listens and accepts a connection
  // there; the port, or 0 when the child ended first or took too long.
  uint16_t WaitListening(test::CTestChild& child) const {
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const uint16_t nPort = static_cast<uint16_t>(test::ListeningPort(Stderr()));
      if (nPort != 0) return WaitConnectable(child, nPort) ? nPort : 0;
      if (child.HasExited()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  CTempDir m_dir;
};

}  // namespace qal
