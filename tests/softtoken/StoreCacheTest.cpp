// The token store reuses a decoded file while the file is unchanged, and the
// folder's listing while the folder is unchanged: every way a file or the
// folder can change behind a store that has read it must be seen by the next
// read or listing, including a change written in place with its old times put
// back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "softtoken/IStoreFolder.h"

#include "softtoken/CTokenCodec.h"
#include "softtoken/CTokenStore.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/softtoken/FileTimes.h"

namespace qal {
namespace {

CTokenRecord TokenWithRetries(const std::string& serial, uint32_t retries) {
  CTokenRecord t;
  t.m_strSerial = serial;
  t.m_strManufacturer = "HSIC";
  CApplicationRecord app;
  app.m_strName = "moranvel";
  app.m_userPin = {Bytes(16, 1), 1000, Bytes(32, 2), Bytes(60, 3)};
  app.m_soPin = {Bytes(16, 4), 1000, Bytes(32, 5), Bytes(60, 6)};
  app.m_nMaxRetries = 6;
  app.m_nRetriesLeft = retries;
  t.m_vecApplications.push_back(app);
  return t;
}

// Sets the file's access and modification times an hour back, so that the
// store may keep its decoded form (recently changed files are always re-read).
void MakeOld(const std::string& path) { ASSERT_TRUE(test::SetTimesAnHourBack(path)) << path; }

TEST(TokenStoreCacheTest, EveryChangeBehindTheStoreIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, const std::string& path)> fnChange;
    EStoreStatus expected;
    uint32_t retries;  // when Ok
  };
  const Case cases[] = {
      {"changed by another store (as another process does)",
       [](const std::string& dir, const std::string& path) {
         CTokenStore other(dir);
         std::string err;
         ASSERT_EQ(other.Update("C-1", [](CTokenRecord& t) { t.m_vecApplications[0].m_nRetriesLeft = 2; return true; },
                                err), EStoreStatus::kOk) << err;
         MakeOld(path);
       },
       EStoreStatus::kOk, 2},
      {"rewritten in place, same size, old times put back",
       [](const std::string&, const std::string& path) {
         test::CFileTimes before;
         ASSERT_TRUE(test::GetFileTimes(path, before));
         test::WriteWholeFile(path, CTokenCodec::Encode(TokenWithRetries("C-1", 3)));
         ASSERT_TRUE(test::SetFileTimes(path, before));
       },
       EStoreStatus::kOk, 3},
      {"damaged in place", [](const std::string&, const std::string& path) { test::WriteWholeFile(path, "{"); },
       EStoreStatus::kCorrupt, 0},
      {"removed", [](const std::string&, const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)); },
       EStoreStatus::kNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CScratchDir dir;
    CTokenStore store(dir.Path());
    std::string err;
    ASSERT_EQ(store.Create(TokenWithRetries("C-1", 4), err), EStoreStatus::kOk) << err;
    const std::string path = dir / CTokenStore::FileNameFor("C-1");
    MakeOld(path);
    CTokenRecord token;
    for (int i = 0; i < 2; ++i) {  // the second read may come from the kept form
      ASSERT_EQ(store.Read("C-1", token, err), EStoreStatus::kOk) << err;
      ASSERT_EQ(token.m_vecApplications[0].m_nRetriesLeft, 4u);
    }
    c.fnChange(dir.Path(), path);
    CTokenRecord after;
    EXPECT_EQ(store.Read("C-1", after, err), c.expected) << err;
    if (c.expected == EStoreStatus::kOk) {
      EXPECT_EQ(after.m_vecApplications[0].m_nRetriesLeft, c.retries);
    }
    EXPECT_EQ(store.List().size(), c.expected == EStoreStatus::kNotFound ? 0u : 1u);
  }
}

// The platform's folder, counting the listings that reach it.
class CCountingFolder final : public IStoreFolder {
 public:
  explicit CCountingFolder(const std::string& dir) : m_pFolder(OpenStoreFolder(dir)) {}
  int m_nLists = 0;

  const std::string& Path() const override { return m_pFolder->Path(); }
  EFileStatus MakeFolder(std::string& e) override { return m_pFolder->MakeFolder(e); }
  EFileStatus CheckFolder(std::string& e) override { return m_pFolder->CheckFolder(e); }
  std::unique_ptr<IFolderLock> Lock(const std::string& n, std::string& e) override { return m_pFolder->Lock(n, e); }
  EFileStatus ReadFile(const std::string& n, const std::function<bool(const CFileVersion&)>& k, CFileVersion& v,
                       std::string& d, std::string& e) override {
    return m_pFolder->ReadFile(n, k, v, d, e);
  }
  EFileStatus StatFile(const std::string& n, CFileVersion& v) override { return m_pFolder->StatFile(n, v); }
  bool FolderVersion(CFileVersion& v) override { return m_pFolder->FolderVersion(v); }
  EFileStatus ReplaceFile(const std::string& n, const std::string& t, const std::string& d,
                          std::string& e) override {
    return m_pFolder->ReplaceFile(n, t, d, e);
  }
  EFileStatus Stat(const std::string& n) override { return m_pFolder->Stat(n); }
  EFileStatus RemoveFile(const std::string& n, std::string& e) override { return m_pFolder->RemoveFile(n, e); }
  std::vector<std::string> List(const std::string& s) override {
    ++m_nLists;
    return m_pFolder->List(s);
  }

 private:
  std::unique_ptr<IStoreFolder> m_pFolder;
};

// The serial numbers and retries of a listing, as "SERIAL:retries" (plugged
// in) or "SERIAL:unplugged", and "?" for a file that could not be read.
std::vector<std::string> Listed(const CTokenStore& store) {
  std::vector<std::string> out;
  for (const CStoreEntry& entry : store.List()) {
    if (entry.m_status != EStoreStatus::kOk) {
      out.push_back("?");
    } else if (!entry.m_token.m_bPresent) {
      out.push_back(entry.m_token.m_strSerial + ":unplugged");
    } else {
      out.push_back(entry.m_token.m_strSerial + ":" + std::to_string(entry.m_token.m_vecApplications[0].m_nRetriesLeft));
    }
  }
  return out;
}

TEST(TokenStoreCacheTest, EveryChangeOfTheFolderIsSeenByTheNextListing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> fnChange;
    std::vector<std::string> expected;
  };
  auto update = [](const std::string& dir, const std::function<void(CTokenRecord&)>& fn) {
    CTokenStore other(dir);
    std::string err;
    ASSERT_EQ(other.Update("L-1", [&](CTokenRecord& t) { fn(t); return true; }, err), EStoreStatus::kOk) << err;
  };
  const Case cases[] = {
      {"a token created by another store",
       [](const std::string& dir) {
         CTokenStore other(dir);
         std::string err;
         ASSERT_EQ(other.Create(TokenWithRetries("L-0", 5), err), EStoreStatus::kOk) << err;
       },
       {"L-0:5", "L-1:4", "L-2:4"}},
      {"a token removed by another store",
       [](const std::string& dir) {
         CTokenStore other(dir);
         std::string err;
         ASSERT_EQ(other.Remove("L-1", err), EStoreStatus::kOk) << err;
       },
       {"L-2:4"}},
      {"a token unplugged by another store",
       [&](const std::string& dir) { update(dir, [](CTokenRecord& t) { t.m_bPresent = false; }); },
       {"L-1:unplugged", "L-2:4"}},
      {"a failed PIN attempt recorded by another store",
       [&](const std::string& dir) { update(dir, [](CTokenRecord& t) { t.m_vecApplications[0].m_nRetriesLeft = 3; }); },
       {"L-1:3", "L-2:4"}},
      {"a token file damaged in place (the folder keeps its times)",
       [](const std::string& dir) { test::WriteWholeFile(dir + "/" + CTokenStore::FileNameFor("L-2"), "{"); },
       {"L-1:4", "?"}},
  };
  // Settled: the folder and its files look an hour old, so the listing and
  // the decoded files are kept. Fresh: just changed, so nothing is kept.
  for (bool bSettled : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bSettled ? ", settled folder" : ", fresh folder"));
      test::CScratchDir dir;
      auto pFolder = std::make_shared<CCountingFolder>(dir.Path());
      CTokenStore store(pFolder);
      std::string err;
      for (const char* serial : {"L-1", "L-2"}) {
        ASSERT_EQ(store.Create(TokenWithRetries(serial, 4), err), EStoreStatus::kOk) << err;
        if (bSettled) MakeOld(dir / CTokenStore::FileNameFor(serial));
      }
      if (bSettled) MakeOld(dir.Path());
      const std::vector<std::string> before = {"L-1:4", "L-2:4"};
      ASSERT_EQ(Listed(store), before);
      ASSERT_EQ(Listed(store), before);
      // Without this the settled cases would not test the kept listing. A
      // platform that gives the folder no version lists it every time.
      CFileVersion folderVersion;
      ASSERT_EQ(pFolder->FolderVersion(folderVersion), test::kStoreFolderHasVersion);
      EXPECT_EQ(pFolder->m_nLists, bSettled && test::kStoreFolderHasVersion ? 1 : 2)
          << "a settled folder is listed once";
      c.fnChange(dir.Path());
      EXPECT_EQ(Listed(store), c.expected);
      EXPECT_EQ(Listed(store), c.expected) << "and stays seen";
    }
  }
}

}  // namespace
}  // namespace qal
