// The token file format, the store's naming and its crash safety, the store
// location rule and the handle table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "softtoken/CHandleManager.h"
#include "softtoken/CTokenCodec.h"
#include "softtoken/CTokenStore.h"
#include "softtoken/StoreLocation.h"
#include "tests/fakes/ChildRole.h"
#include "tests/fakes/SoftTokenHarness.h"

namespace qal {
namespace {

// Builds a filled token record and puts it through the codec, the store and a writer process that
// gets killed, then checks the store location rule and the handle table on their own. The codec
// tests work on text in memory, while the store tests damage, rename or replace the file behind
// the store's back. The kill test and its child process share a folder and agree on a label that
// repeats the retry count. The handle tests use no files and follow parent and child handles
// through removal.
CTokenRecord SampleToken(const std::string& serial) {
  CTokenRecord t;
  t.m_strSerial = serial;
  t.m_strManufacturer = "HSIC";
  // The explicit length counts 6 + 1 + 1 + 6 = 14 bytes, two of them outside printable text.
  t.m_strIssuer = std::string("issuer\xff\x01 bytes", 14);
  t.m_strLabel = "label";
  CApplicationRecord app;
  app.m_strName = "moranvel";
  app.m_userPin = {Bytes(16, 1), 1000, Bytes(32, 2), Bytes(60, 3)};
  app.m_soPin = {Bytes(16, 4), 1000, Bytes(32, 5), Bytes(60, 6)};
  app.m_nMaxRetries = 6;
  // The damaged-text rows search the encoded form for this 4 and raise it to 7, one above the
  // maximum of 6, so these values must change together.
  app.m_nRetriesLeft = 4;
  app.m_vecContainers.push_back({"LAB_USERCERT", Bytes(400, 7), Bytes(32, 8), Bytes(32, 9), Bytes(60, 10)});
  t.m_vecApplications.push_back(app);
  return t;
}

TEST(TokenCodecTest, RoundTripKeepsEveryByte) {
  // The length of 7 is needed because the serial contains a zero byte; built without it, the
  // string would end after five bytes.
  CTokenRecord t = SampleToken(std::string("S/N \x80\x00z", 7)), back;
  std::string err;
  ASSERT_TRUE(CTokenCodec::Decode(CTokenCodec::Encode(t), back, err)) << err;
  EXPECT_EQ(back.m_strSerial, t.m_strSerial);
  EXPECT_EQ(back.m_strIssuer, t.m_strIssuer);
  ASSERT_EQ(back.m_vecApplications.size(), 1u);
  const auto& a = back.m_vecApplications[0];
  EXPECT_EQ(a.m_nRetriesLeft, 4u);
  EXPECT_EQ(a.m_userPin.m_vecWrappedKey, t.m_vecApplications[0].m_userPin.m_vecWrappedKey);
  ASSERT_EQ(a.m_vecContainers.size(), 1u);
  EXPECT_EQ(a.m_vecContainers[0].m_vecCertificate, Bytes(400, 7));
}

TEST(TokenCodecTest, DamagedTextIsRejected) {
  const std::string good = CTokenCodec::Encode(SampleToken("S1"));
  // Edits a copy of the good text, so a row carries one fault. A fragment that is no longer found
  // is reported by name, which points to a changed encoding and not to a lenient decoder.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? s : s.replace(pos, from.size(), to);
  };
  // The label is written as two hex digits a byte: "6c616" leaves half a byte over and "zz" has no
  // hex digits. The last row keeps a complete document in front, so the decoder must also look at
  // what follows it.
  const struct {
    const char* what;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"not an object", "[1,2]"},
      {"other format", replaced("\"format\" : 1", "\"format\" : 2")},
      {"no format", replaced("\"format\" : 1,", "")},
      {"odd hex", replaced("\"label\" : \"6c6162656c\"", "\"label\" : \"6c616\"")},
      {"bad hex", replaced("\"label\" : \"6c6162656c\"", "\"label\" : \"zz\"")},
      {"retries above max", replaced("\"retriesLeft\" : 4", "\"retriesLeft\" : 7")},
      {"negative retries", replaced("\"retriesLeft\" : 4", "\"retriesLeft\" : -1")},
      {"present not bool", replaced("\"present\" : true", "\"present\" : 1")},
      {"trailing garbage", good + "}"},
  };
  for (const auto& row : rows) {
    // A fresh err for each row keeps an earlier row's message from passing the check below.
    CTokenRecord t;
    std::string err;
    EXPECT_FALSE(CTokenCodec::Decode(row.text, t, err)) << row.what;
    EXPECT_FALSE(err.empty()) << row.what;
  }
}

TEST(TokenStoreTest, FileNamesAreSafeAndDistinct) {
  EXPECT_EQ(CTokenStore::FileNameFor("SN-001_a"), "SN-001_a.token");
  // Dots and slashes in a serial are escaped, so it cannot name a parent folder; the dot of the
  // suffix stays plain.
  EXPECT_EQ(CTokenStore::FileNameFor("../x"), "%2E%2E%2Fx.token");
  EXPECT_EQ(CTokenStore::FileNameFor("a b"), "a%20b.token");
  // The percent sign itself must be escaped, or the serial "a%20b" would get the file name that "a
  // b" already has.
  EXPECT_NE(CTokenStore::FileNameFor("a%20b"), CTokenStore::FileNameFor("a b"));
  EXPECT_NE(CTokenStore::FileNameFor("AB"), CTokenStore::FileNameFor("ab"));
}

TEST(TokenStoreTest, CreateUpdateRemoveAndBrokenFilesStayLocal) {
  test::CScratchDir dir;
  CTokenStore store(dir / "store");
  std::string err;
  ASSERT_EQ(store.Create(SampleToken("A"), err), EStoreStatus::kOk) << err;
  ASSERT_EQ(store.Create(SampleToken("B"), err), EStoreStatus::kOk) << err;
  const std::string before = test::ReadWholeFile(dir / "store/A.token");
  EXPECT_EQ(store.Create(SampleToken("A"), err), EStoreStatus::kExists);
  // A refused Create must leave the existing token's file byte for byte as it was.
  EXPECT_EQ(test::ReadWholeFile(dir / "store/A.token"), before);

  ASSERT_EQ(store.Update("A", [](CTokenRecord& t) { t.m_bPresent = false; return true; }, err), EStoreStatus::kOk);
  CTokenRecord t;
  ASSERT_EQ(store.Read("A", t, err), EStoreStatus::kOk);
  EXPECT_FALSE(t.m_bPresent);

  test::WriteWholeFile(dir / "store/B.token", "{ broken");
  EXPECT_EQ(store.Read("B", t, err), EStoreStatus::kCorrupt);
  EXPECT_NE(err.find("B.token"), std::string::npos) << err;
  // The function would accept the update, but there is no decoded record to hand it, so the damage
  // is reported instead.
  EXPECT_EQ(store.Update("B", [](CTokenRecord&) { return true; }, err), EStoreStatus::kCorrupt);
  // A broken file still gets an entry, carrying its status, and does not hide its neighbours. The
  // index checks below rely on A being listed before B.
  auto entries = store.List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].m_status, EStoreStatus::kOk);
  EXPECT_EQ(entries[1].m_status, EStoreStatus::kCorrupt);

  // A file renamed to another token's name is not taken for that token.
  std::filesystem::rename(dir / "store/A.token", dir / "store/C.token");
  // C.token still holds the serial "A" inside, and this mismatch with its name counts as corrupt,
  // not as missing.
  EXPECT_EQ(store.Read("C", t, err), EStoreStatus::kCorrupt);
  // Removal succeeds on a file that Read refuses, so a damaged token can still be cleared away.
  EXPECT_EQ(store.Remove("C", err), EStoreStatus::kOk);
  EXPECT_EQ(store.Remove("C", err), EStoreStatus::kNotFound);
  EXPECT_EQ(store.Read("Z", t, err), EStoreStatus::kNotFound);
}

// The writer of the test below, in a process of its own (argument: the
// store): every state it writes is self-consistent (the label encodes the
// retry count), so any mix would show. It says "writing" once its first
// state is in place, and writes until it is killed.
int WriteStatesUntilKilled(const std::vector<std::string>& args) {
  // The loop below has no exit, so this is the one way the function returns; the parent then gets
  // no "writing" line and its round fails.
  if (args.size() != 1) return 2;
  CTokenStore store(args[0]);
  for (uint32_t n = 0;; ++n) {
    std::string e;
    (void)store.Update("K", [n](CTokenRecord& t) {
      auto& app = t.m_vecApplications[0];
      // The maximum is raised from 6 because the decoder refuses a retry count above it, and the
      // count here runs from 0 to 999.
      app.m_nMaxRetries = 1000;
      app.m_nRetriesLeft = n % 1000;
      // The padding varies the length from state to state: n = 100 gives "state-100" and 100 % 97
      // = 3 letters x.
      t.m_strLabel = "state-" + std::to_string(n % 1000) + std::string(n % 97, 'x');
      return true;
    }, e);
    // Before the first update the file holds the sample's "label" with 4 retries, which the
    // parent's comparison would reject, so the parent must not kill any earlier.
    if (n == 0) {
      std::printf("writing\n");
      // Output to a pipe is normally buffered, and this process does not exit normally, so without
      // the flush the parent would wait for a line that stays here.
      std::fflush(stdout);
    }
  }
}

// Initialising this constant registers the role during program start-up. The name must match the
// one given to StartChildRole below.
const bool kWriterRegistered = test::RegisterChildRole("write-states-until-killed", WriteStatesUntilKilled);

// A writer killed at random moments leaves the old or the new state, never a
// torn file.
TEST(TokenStoreTest, KillDuringWritesLeavesOldOrNewState) {
  test::CScratchDir dir;
  CTokenStore store(dir.Path());
  std::string err;
  ASSERT_EQ(store.Create(SampleToken("K"), err), EStoreStatus::kOk);
  // The fixed seed repeats the same delays in each run, though where in a write the kill lands
  // still varies.
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    test::CTestProcess writer = test::StartChildRole("write-states-until-killed", {dir.Path()});
    ASSERT_TRUE(writer.Started());
    std::string line;
    ASSERT_TRUE(writer.ReadLine(line) && line == "writing") << "round " << round << ": " << line;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    writer.Kill();
    // Waiting makes sure the writer is gone before the file is read and before the next round
    // starts another.
    writer.Wait();
    CTokenRecord t;
    ASSERT_EQ(store.Read("K", t, err), EStoreStatus::kOk) << "round " << round << ": " << err;
    const uint32_t n = t.m_vecApplications[0].m_nRetriesLeft;
    // Cutting at the first x drops the padding, so "state-100xxx" becomes "state-100". With no
    // padding find returns npos and substr keeps the whole label.
    EXPECT_EQ(t.m_strLabel.substr(0, t.m_strLabel.find('x')), "state-" + std::to_string(n)) << "round " << round;
  }
}

TEST(StoreLocationTest, EnvironmentFirstElseBesideTheLibrary) {
  // An empty environment value counts as unset. Only an extension in the last path part is
  // replaced: the dot in "/opt/q.d" stays and ".tokens" is appended.
  const struct {
    const char* lib;
    const char* env;
    const char* expected;
  } rows[] = {
      {"/opt/q/libqalsofttoken.so", nullptr, "/opt/q/libqalsofttoken.tokens"},
      {"/opt/q/SKF_APP.so", nullptr, "/opt/q/SKF_APP.tokens"},
      {"/opt/q/SKF_APP.so", "", "/opt/q/SKF_APP.tokens"},
      {"/opt/q/SKF_APP.so", "/var/tokens", "/var/tokens"},
      {"/opt/q.d/SKF_APP", nullptr, "/opt/q.d/SKF_APP.tokens"},
      {"./x.so", nullptr, "./x.tokens"},
  };
  for (const auto& row : rows) EXPECT_EQ(StoreDirFor(row.lib, row.env), row.expected) << row.lib;
}

TEST(HandleManagerTest, ForgedStaleAndMistypedHandlesAreRefused) {
  CHandleManager handles;
  // The second argument is the parent: the application and the hash hang under the device, and the
  // container under the application.
  auto dev = handles.Add(EHandleKind::kDevice, nullptr, std::make_shared<int>(1));
  auto app = handles.Add(EHandleKind::kApplication, dev, std::make_shared<int>(2));
  auto cont = handles.Add(EHandleKind::kContainer, app, std::make_shared<int>(3));
  auto hash = handles.Add(EHandleKind::kHash, dev, std::make_shared<int>(4));
  ASSERT_NE(cont, nullptr);
  EXPECT_EQ(*handles.Get<int>(cont, EHandleKind::kContainer), 3);
  EXPECT_EQ(handles.Get<int>(cont, EHandleKind::kDevice), nullptr);
  // An invented value must be looked up and not followed as a pointer, which would likely crash
  // here.
  EXPECT_EQ(handles.Get<int>(reinterpret_cast<void*>(0xdeadbeef), EHandleKind::kDevice), nullptr);
  EXPECT_EQ(handles.Get<int>(nullptr, EHandleKind::kDevice), nullptr);
  EXPECT_FALSE(handles.Remove(app, EHandleKind::kContainer));
  // A parent that is not in the table yields no handle.
  EXPECT_EQ(handles.Add(EHandleKind::kApplication, reinterpret_cast<void*>(0x999), nullptr), nullptr);
  // Closing the device ends everything under it; its handles are never reused.
  EXPECT_TRUE(handles.Remove(dev, EHandleKind::kDevice));
  // All four handles are gone, including the container two levels below the device.
  EXPECT_EQ(handles.Count(), 0u);
  EXPECT_EQ(handles.Get<int>(app, EHandleKind::kApplication), nullptr);
  EXPECT_EQ(handles.Get<int>(hash, EHandleKind::kHash), nullptr);
  EXPECT_FALSE(handles.Remove(dev, EHandleKind::kDevice));
  // If the old value came back, a caller still holding the closed handle would reach the new
  // device with it.
  auto again = handles.Add(EHandleKind::kDevice, nullptr, std::make_shared<int>(5));
  EXPECT_NE(again, dev);
  EXPECT_EQ(handles.Get<int>(dev, EHandleKind::kDevice), nullptr);
}

TEST(HandleManagerTest, ConcurrentAddGetRemove) {
  CHandleManager handles;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&handles] {
      for (int i = 0; i < 2000; ++i) {
        auto dev = handles.Add(EHandleKind::kDevice, nullptr, std::make_shared<int>(i));
        // The application is not removed by itself; removing its device below must take it along,
        // even while other threads change the table.
        auto app = handles.Add(EHandleKind::kApplication, dev, std::make_shared<int>(i));
        auto p = handles.Get<int>(app, EHandleKind::kApplication);
        // Aborting ends the whole test program at the first wrong answer, from whichever thread
        // sees it.
        if (!p || *p != i) std::abort();
        if (!handles.Remove(dev, EHandleKind::kDevice)) std::abort();
        if (handles.Get<int>(app, EHandleKind::kApplication)) std::abort();
      }
    });
  for (auto& t : threads) t.join();
  // Each round removes the device it added, so after 8 x 2000 rounds nothing may remain.
  EXPECT_EQ(handles.Count(), 0u);
}

}  // namespace
}  // namespace qal
