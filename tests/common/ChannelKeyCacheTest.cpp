// The kept channel keys: results identical to fresh DES key schedules, when
// keys leave the cache, when fixed replies are added, and under threads.
#include <cryptopp/des.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/CChannelKeyCache.h"
#include "common/ChannelCipher.h"
#include "common/Hex.h"
#include "tests/common/FixedClock.h"

namespace qal {
namespace {

// The transport text of plain under key, framed and enciphered with a fresh
// Crypto++ object: the reference the kept keys must match.
std::string FreshEncipher(const std::string& plain, const std::string& key) {
  unsigned char keybuf[16] = {0};
  key.copy(reinterpret_cast<char*>(keybuf), key.size() < 16 ? key.size() : 16);
  CryptoPP::DES::Encryption des(keybuf, 8);
  std::string buffer(plain.size() % 8 != 0 ? (plain.size() / 8 + 2) * 8 : (plain.size() / 8 + 1) * 8, '\0');
  plain.copy(buffer.data(), plain.size());
  for (size_t i = 0; i < buffer.size(); i += 8) des.ProcessBlock(reinterpret_cast<CryptoPP::byte*>(&buffer[i]));
  return HexEncode(buffer);
}

std::string KeyText(int n) {  // distinct key texts of the form of channel keys, for n >= 0
  return "1222" + std::to_string(10000 + n % 10000).substr(1);
}

// More keys than the cache holds, asked for round and round: a key that left
// the cache must be made again correctly, and one handed out earlier must
// stay usable after it left.
TEST(ChannelKeyCache, KeysThatLeaveTheCacheStayCorrect) {
  CChannelKeyCache cache;
  const std::string plain = "{\"funname\":\"usbkey\"}";
  std::shared_ptr<const CChannelKey> first = cache.Get(KeyText(0));
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < static_cast<int>(CChannelKeyCache::kCapacity) * 2 + 1; ++n) {
      std::shared_ptr<const CChannelKey> key = cache.Get(KeyText(n));
      ASSERT_EQ(key->Text(), KeyText(n));
      ASSERT_EQ(key->Encipher(plain), FreshEncipher(plain, KeyText(n))) << KeyText(n);
      ASSERT_EQ(key->Decipher(FreshEncipher(plain, KeyText(n))), plain) << KeyText(n);
    }
  }
  EXPECT_EQ(first->Encipher(plain), FreshEncipher(plain, KeyText(0)));
  EXPECT_EQ(cache.Get("12221730"), cache.Get("12221730"));  // kept, not made twice
}

// A fixed reply is handed out as kept under each key, and that copy is the
// reply enciphered under that very key, also for keys made before it was
// added; texts that only resemble it are enciphered afresh.
TEST(ChannelKeyCache, FixedRepliesAreKeptPerKey) {
  CChannelKeyCache cache;
  const std::string fixed = std::string(6672, 'a') + "z";
  std::shared_ptr<const CChannelKey> before = cache.Get(KeyText(1));
  cache.AddFixedReply(fixed);
  cache.AddFixedReply(fixed);  // once is enough
  EXPECT_EQ(before->FixedTransport(fixed), nullptr);  // made before: knows nothing of it
  for (int n = 0; n < 6; ++n) {
    std::shared_ptr<const CChannelKey> key = cache.Get(KeyText(n));
    const std::string* kept = key->FixedTransport(fixed);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, FreshEncipher(fixed, KeyText(n))) << KeyText(n);
    EXPECT_EQ(key->FixedTransport(fixed), kept);  // made once
    EXPECT_EQ(key->FixedTransport(std::string(6672, 'a') + "y"), nullptr);
    EXPECT_EQ(key->FixedTransport(fixed.substr(1)), nullptr);
  }
}

// The replies the service sends go through its cache: a fixed reply under
// the clock's key changes with the window, never served stale.
TEST(ChannelKeyCache, FixedReplyFollowsTheWindow) {
  const std::string fixed = "a fixed reply of this test";
  CChannelKeyCache cache;
  cache.AddFixedReply(fixed);
  test::CFixedClock clock(2026, 12, 22, 16, 35, 0);
  for (int minute : {35, 45, 55, 5, 15, 25, 35}) {
    clock.Set({2026, 12, 22, minute < 35 ? 17 : 16, minute, 0});
    const std::string key = MakeChannelKeys(clock)[0];
    EXPECT_EQ(EncipherReply(fixed, clock, &cache), FreshEncipher(fixed, key)) << key;
    EXPECT_EQ(EncipherReply(fixed + ".", clock, &cache), FreshEncipher(fixed + ".", key)) << key;
    EXPECT_EQ(EncipherKeptReply(fixed + "!", clock, &cache), FreshEncipher(fixed + "!", key)) << key;
  }
}

// Threads asking for overlapping sets of keys, more than the cache holds,
// while fixed replies are added: every result equals the fresh one. Run
// under ThreadSanitizer, this also checks the locking.
TEST(ChannelKeyCache, ThreadsShareItSafely) {
  CChannelKeyCache cache;
  const std::string fixed(800, 'f');
  const std::string plain = "{\"funname\":\"customstr\"}";
  std::vector<std::string> expectedPlain, expectedFixed;
  for (int n = 0; n < 7; ++n) {
    expectedPlain.push_back(FreshEncipher(plain, KeyText(n)));
    expectedFixed.push_back(FreshEncipher(fixed, KeyText(n)));
  }
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const int n = (i + t) % 7;
        if (t == 0 && i % 50 == 0) cache.AddFixedReply(fixed + std::to_string(i));
        if (i == 10) cache.AddFixedReply(fixed);
        std::shared_ptr<const CChannelKey> key = cache.Get(KeyText(n));
        wrong[t] += key->Encipher(plain) != expectedPlain[n];
        wrong[t] += key->Decipher(expectedPlain[n]) != plain;
        const std::string* kept = key->FixedTransport(fixed);
        wrong[t] += kept != nullptr && *kept != expectedFixed[n];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  ASSERT_NE(cache.Get(KeyText(3))->FixedTransport(fixed), nullptr);
}

}  // namespace
}  // namespace qal
