// Worker processes on Windows against a real child (worker/WorkerChild.cpp):
// arguments arrive as given, bytes cross both ways while the child's stray
// standard output never does, a read waits for its deadline and no longer,
// and a killed or exited child is reported ended with its exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ModulePath.h"
#include "platform/WorkerProcess.h"

namespace qal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string ChildExe() { return GetExecutableFolder() + "qal_worker_child.exe"; }

std::unique_ptr<CWorkerProcess> StartChild(const std::vector<std::string>& vecArgs) {
  std::string strError;
  std::unique_ptr<CWorkerProcess> pChild = CWorkerProcess::Start(ChildExe(), vecArgs, &strError);
  EXPECT_NE(pChild, nullptr) << strError;
  return pChild;
}

// The arguments the child reports, each ending in a zero byte.
std::string ArgsOf(CWorkerProcess& child) {
  uint32_t nLength = 0;
  if (child.Read(&nLength, sizeof nLength, Clock::now() + 20s) != EChannelResult::kDone) return "(no reply)";
  std::string strArgs(nLength, '\0');
  if (child.Read(strArgs.data(), nLength, Clock::now() + 20s) != EChannelResult::kDone) return "(short reply)";
  return strArgs;
}

TEST(WorkerProcessTest, ArgumentsArriveAsGiven) {
  const std::vector<std::string> vecArgs = {
      "plain", "two words", "", "a\"quote", "trailing\\", "space and slash\\ ", "\\\\server\\share\\",
      "a\\\\\"b", "\t", "\xE4\xB8\xAD\xE6\x96\x87", "/skf-worker"};
  std::unique_ptr<CWorkerProcess> pChild = StartChild(vecArgs);
  ASSERT_NE(pChild, nullptr);
  std::string strExpected;
  for (const std::string& strArg : vecArgs) strExpected += strArg + '\0';
  EXPECT_EQ(ArgsOf(*pChild), strExpected);
}

TEST(WorkerProcessTest, ExchangesBytesTimesOutAndIsKilled) {
  std::unique_ptr<CWorkerProcess> pChild = StartChild({});
  ASSERT_NE(pChild, nullptr);
  EXPECT_EQ(ArgsOf(*pChild), "");  // the child's stray output came nowhere before it

  ASSERT_EQ(pChild->Write("eping", 5, Clock::now() + 20s), EChannelResult::kDone);
  char reply[4] = {};
  ASSERT_EQ(pChild->Read(reply, sizeof reply, Clock::now() + 20s), EChannelResult::kDone);
  EXPECT_EQ(std::string(reply, sizeof reply), "ping");

  const Clock::time_point deadline = Clock::now() + 300ms;
  EXPECT_EQ(pChild->Read(reply, 1, deadline), EChannelResult::kTimedOut);
  EXPECT_GE(Clock::now(), deadline);
  CChildEnd end;
  EXPECT_FALSE(pChild->WaitEnd(0ms, end));  // the silent child still runs

  // The channel still works after a read that timed out.
  ASSERT_EQ(pChild->Write("e1234", 5, Clock::now() + 20s), EChannelResult::kDone);
  ASSERT_EQ(pChild->Read(reply, sizeof reply, Clock::now() + 20s), EChannelResult::kDone);
  EXPECT_EQ(std::string(reply, sizeof reply), "1234");

  pChild->Kill();
  pChild->Kill();
  ASSERT_TRUE(pChild->WaitEnd(20s, end));
  EXPECT_FALSE(end.bSignal);
  EXPECT_NE(end.nCode, 0);
  EXPECT_EQ(pChild->Read(reply, 1, Clock::now() + 20s), EChannelResult::kClosed);
}

TEST(WorkerProcessTest, ReportsTheExitCode) {
  std::unique_ptr<CWorkerProcess> pChild = StartChild({});
  ASSERT_NE(pChild, nullptr);
  ASSERT_EQ(ArgsOf(*pChild), "");
  ASSERT_EQ(pChild->Write("x\x07", 2, Clock::now() + 20s), EChannelResult::kDone);
  CChildEnd end;
  ASSERT_TRUE(pChild->WaitEnd(20s, end));
  EXPECT_FALSE(end.bSignal);
  EXPECT_EQ(end.nCode, 7);
  char byte = 0;
  EXPECT_EQ(pChild->Read(&byte, 1, Clock::now() + 20s), EChannelResult::kClosed);
}

TEST(WorkerProcessTest, AMissingProgramIsAnError) {
  std::string strError;
  EXPECT_EQ(CWorkerProcess::Start(GetExecutableFolder() + "no-such-worker.exe", {}, &strError), nullptr);
  EXPECT_NE(strError, "");
}

}  // namespace
}  // namespace qal
