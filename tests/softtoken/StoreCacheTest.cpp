// The token store reuses a decoded file while the file is unchanged: every
// way the file can change behind a store that has read it must be seen by the
// next read, including a change written in place with its old times put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

#include "softtoken/CTokenCodec.h"
#include "softtoken/CTokenStore.h"
#include "tests/fakes/SoftTokenHarness.h"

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
void MakeOld(const std::string& path) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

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
                                err), EStoreStatus::Ok) << err;
         MakeOld(path);
       },
       EStoreStatus::Ok, 2},
      {"rewritten in place, same size, old times put back",
       [](const std::string&, const std::string& path) {
         struct stat before;
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         test::WriteWholeFile(path, CTokenCodec::Encode(TokenWithRetries("C-1", 3)));
         timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       EStoreStatus::Ok, 3},
      {"damaged in place", [](const std::string&, const std::string& path) { test::WriteWholeFile(path, "{"); },
       EStoreStatus::Corrupt, 0},
      {"removed", [](const std::string&, const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
       EStoreStatus::NotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::CScratchDir dir;
    CTokenStore store(dir.Path());
    std::string err;
    ASSERT_EQ(store.Create(TokenWithRetries("C-1", 4), err), EStoreStatus::Ok) << err;
    const std::string path = dir / CTokenStore::FileNameFor("C-1");
    MakeOld(path);
    CTokenRecord token;
    for (int i = 0; i < 2; ++i) {  // the second read may come from the kept form
      ASSERT_EQ(store.Read("C-1", token, err), EStoreStatus::Ok) << err;
      ASSERT_EQ(token.m_vecApplications[0].m_nRetriesLeft, 4u);
    }
    c.fnChange(dir.Path(), path);
    CTokenRecord after;
    EXPECT_EQ(store.Read("C-1", after, err), c.expected) << err;
    if (c.expected == EStoreStatus::Ok) {
      EXPECT_EQ(after.m_vecApplications[0].m_nRetriesLeft, c.retries);
    }
    EXPECT_EQ(store.List().size(), c.expected == EStoreStatus::NotFound ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qal
