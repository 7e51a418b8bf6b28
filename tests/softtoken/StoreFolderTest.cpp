// The token store's folder on this platform, against a real scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "softtoken/IStoreFolder.h"
#include "tests/service/TempDir.h"
#include "tests/softtoken/OwnerOnly.h"

namespace qal {
namespace {

// Exercises the object returned by OpenStoreFolder on real files, with a temporary directory for
// each test. Content goes in through ReplaceFile, which takes a final and a temporary name, and
// comes back through Read, whose callback answers with bKnown, so a test decides whether the data
// is fetched or only the version. The last test lets several threads share one folder and relies
// on Lock to hold a read and the replacement after it together.
EFileStatus Read(IStoreFolder& folder, const std::string& strName, CFileVersion& version, std::string& strData,
                 bool bKnown = false) {
  std::string strError;
  return folder.ReadFile(strName, [bKnown](const CFileVersion&) { return bKnown; }, version, strData, strError);
}

TEST(StoreFolder, ReplacementGivesANewVersionAndAKnownVersionIsNotRead) {
  CTempDir dir;
  auto pFolder = OpenStoreFolder(dir.File("store"));
  std::string strError;
  ASSERT_EQ(pFolder->MakeFolder(strError), EFileStatus::kOk) << strError;
  ASSERT_EQ(pFolder->MakeFolder(strError), EFileStatus::kOk) << "an existing folder is fine";
  EXPECT_TRUE(test::IsOwnerOnly(dir.File("store")));

  ASSERT_EQ(pFolder->ReplaceFile("a.token", "a.tmp", "first", strError), EFileStatus::kOk) << strError;
  CFileVersion first;
  std::string strData;
  ASSERT_EQ(Read(*pFolder, "a.token", first, strData), EFileStatus::kOk);
  EXPECT_EQ(strData, "first");
  // "first" is five bytes long; the version arrives with the same call that fetched the data.
  EXPECT_EQ(first.m_nSize, 5u);

  ASSERT_EQ(pFolder->ReplaceFile("a.token", "a.tmp", "second", strError), EFileStatus::kOk) << strError;
  CFileVersion second;
  // strData still holds "first" from the earlier read, so the empty string below shows that
  // ReadFile clears its output when the callback says the version is known.
  ASSERT_EQ(Read(*pFolder, "a.token", second, strData, /*bKnown=*/true), EFileStatus::kOk);
  EXPECT_EQ(strData, "") << "a version the caller knows is not read";
  EXPECT_FALSE(second == first);
  EXPECT_FALSE(std::filesystem::exists(dir.File("store/a.tmp")));
}

TEST(StoreFolder, MissingFilesAreNotFound) {
  CTempDir dir;
  auto pFolder = OpenStoreFolder(dir.Path());
  CFileVersion version;
  std::string strData, strError;
  EXPECT_EQ(Read(*pFolder, "none.token", version, strData), EFileStatus::kNotFound);
  EXPECT_EQ(pFolder->Stat("none.token"), EFileStatus::kNotFound);
  EXPECT_EQ(pFolder->RemoveFile("none.token", strError), EFileStatus::kNotFound);
  // List has no status to return, so an absent folder looks the same as an empty one.
  EXPECT_TRUE(OpenStoreFolder(dir.File("absent"))->List(".token").empty());
  // A replacement into a folder that does not exist fails and says where.
  EXPECT_EQ(OpenStoreFolder(dir.File("absent"))->ReplaceFile("a.token", "a.tmp", "x", strError),
            EFileStatus::kIoError);
  // The message names the temporary file, not a.token, because that is the file the replacement
  // has to write first.
  EXPECT_NE(strError.find(dir.File("absent/a.tmp")), std::string::npos) << strError;
}

TEST(StoreFolder, ListsTheNamesWithTheSuffixButNoHiddenOnes) {
  CTempDir dir;
  // ".c.token" has the suffix but starts with a dot, and "e.token.tmp" has the suffix in the
  // middle only, so two of the five names remain.
  for (const char* szName : {"b.token", "a.token", ".c.token", "d.lock", "e.token.tmp"}) dir.Write(szName, "x");
  std::vector<std::string> vecNames = OpenStoreFolder(dir.Path())->List(".token");
  std::sort(vecNames.begin(), vecNames.end());
  EXPECT_EQ(vecNames, (std::vector<std::string>{"a.token", "b.token"}));

  std::string strError;
  auto pFolder = OpenStoreFolder(dir.Path());
  EXPECT_EQ(pFolder->RemoveFile("a.token", strError), EFileStatus::kOk) << strError;
  EXPECT_EQ(pFolder->Stat("a.token"), EFileStatus::kNotFound);
}

// Read-modify-write cycles from several threads, each under the lock (a
// lock taken through its own opening of the lock file): none may be lost.
TEST(StoreFolder, ALockMakesReadModifyWriteCyclesExclusive) {
  CTempDir dir;
  auto pFolder = OpenStoreFolder(dir.Path());
  std::string strError;
  ASSERT_EQ(pFolder->ReplaceFile("n.token", "n.tmp", "0", strError), EFileStatus::kOk) << strError;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // Workers count their failures, since an ASSERT inside the lambda would leave only that thread's
  // function and not the test.
  std::atomic<int> nFailures{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::string strErr, strData;
        CFileVersion version;
        // The lock lives until the end of the loop body, after the replacement. Released between
        // read and write, it would let two threads read the same number and lose one step; it also
        // keeps them from sharing n.tmp at the same moment.
        auto pLock = pFolder->Lock("n.lock", strErr);
        // The order matters: without the lock nothing is read, and stoi runs only on data from a
        // successful read.
        if (!pLock || Read(*pFolder, "n.token", version, strData) != EFileStatus::kOk ||
            pFolder->ReplaceFile("n.token", "n.tmp", std::to_string(std::stoi(strData) + 1), strErr) !=
                EFileStatus::kOk) {
          ++nFailures;
        }
      }
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  EXPECT_EQ(nFailures.load(), 0);
  CFileVersion version;
  std::string strData;
  ASSERT_EQ(Read(*pFolder, "n.token", version, strData), EFileStatus::kOk);
  // Starting at 0, 4 threads of 25 rounds must reach 100; a lost cycle would leave a smaller
  // number.
  EXPECT_EQ(strData, std::to_string(kThreads * kRounds));
  EXPECT_TRUE(std::filesystem::exists(dir.File("n.lock"))) << "lock files stay";
}

}  // namespace
}  // namespace qal
