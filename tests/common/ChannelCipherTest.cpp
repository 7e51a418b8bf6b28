// The clock-keyed channel cipher: keys, framing, the previous-window fallback.
#include <cryptopp/des.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "common/CChannelKeyCache.h"
#include "common/ChannelCipher.h"
#include "common/Hex.h"
#include "tests/common/FixedClock.h"

namespace qal {
namespace {

using namespace std::string_literals;
using test::CFixedClock;

TEST(MakeChannelKeys, CoversWindowEdgesAndCalendarRollBack) {
  struct Case {
    CLocalTime now;
    const char* current;
    const char* previous;
  };
  const Case cases[] = {
      {{2026, 12, 22, 16, 19, 5}, "12221610", "12221600"},
      {{2026, 12, 22, 16, 9, 59}, "12221600", "12221550"},   // minute 9: previous hour
      {{2026, 12, 22, 16, 10, 0}, "12221610", "12221600"},   // minute 10 starts a window
      {{2026, 12, 22, 16, 59, 59}, "12221650", "12221640"},
      {{2026, 12, 22, 17, 0, 0}, "12221700", "12221650"},    // 59 -> 00
      {{2026, 6, 15, 0, 4, 0}, "06150000", "06142350"},      // midnight: day back
      {{2026, 5, 1, 0, 0, 0}, "05010000", "04302350"},       // first of a month: month back
      {{2024, 3, 1, 0, 9, 0}, "03010000", "02292350"},       // leap year
      {{2023, 3, 1, 0, 9, 0}, "03010000", "02282350"},
      {{2027, 1, 1, 0, 5, 0}, "01010000", "12312350"},       // first of January: December
  };
  for (const Case& c : cases) {
    ChannelKeys keys = MakeChannelKeys(CFixedClock(c.now));
    EXPECT_EQ(keys[0], c.current) << c.current;
    EXPECT_EQ(keys[1], c.previous) << c.current;
  }
}

TEST(EncipherText, FramesOneBlockMoreThanTheTextNeeds) {
  struct Case {
    size_t length;
    size_t digits;
  };
  const Case cases[] = {{0, 16}, {1, 32}, {7, 32}, {8, 32}, {9, 48}, {14, 48}, {16, 48}, {17, 64}};
  for (const Case& c : cases) {
    std::string plain(c.length, 'x');
    std::string transport = EncipherText(plain, "12221610");
    EXPECT_EQ(transport.size(), c.digits) << "length " << c.length;
    EXPECT_EQ(transport.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DecipherText(transport, "12221610"), plain);
  }
  EXPECT_EQ(EncipherText("unknown stream", "01010000").size(), 48u);
}

// Known DES answer (FIPS 81 / the classic textbook vector) through the framing:
// key 133457799BBCDFF1, 0123456789ABCDEF -> 85E813540F0AB405; the second block
// is the cipher of the appended zero block.
TEST(EncipherText, MatchesAKnownDesAnswer) {
  std::string key = "\x13\x34\x57\x79\x9B\xBC\xDF\xF1"s;
  std::string plain = "\x01\x23\x45\x67\x89\xAB\xCD\xEF"s;
  std::string transport = EncipherText(plain, key);
  ASSERT_EQ(transport.size(), 32u);
  EXPECT_EQ(transport.substr(0, 16), "85E813540F0AB405");
  EXPECT_EQ(transport.substr(16), EncipherText("", key));
}

// A kept reply is handed out again only for the same text under the same
// key: a changed device list, a return to an earlier one, a new window's key
// and a fixed reply each give what enciphering afresh gives.
TEST(EncipherKeptReply, GivesWhatEncipheringAfreshGives) {
  struct Step {
    int minute;
    const char* plain;
  };
  const Step steps[] = {
      {35, "{\"devices\" : [ A ]}"},  // made and kept
      {35, "{\"devices\" : [ A ]}"},  // the kept copy
      {35, "{\"devices\" : [ B ]}"},  // another list replaces it
      {35, "{\"devices\" : [ A ]}"},  // and back
      {45, "{\"devices\" : [ A ]}"},  // the next window's key
      {45, "unknown stream"},          // a fixed reply
      {45, "{\"devices\" : [ A ]}"},
      {35, "{\"devices\" : [ A ]}"},  // the earlier key again
  };
  CChannelKeyCache cache;  // as the server keeps its keys
  cache.AddFixedReply("unknown stream");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.minute) + " " + step.plain);
    CFixedClock clock(2026, 12, 22, 16, step.minute, 0);
    const std::string key = MakeChannelKeys(clock)[0];
    const std::string transport = EncipherKeptReply(step.plain, clock, &cache);
    EXPECT_EQ(transport, EncipherText(step.plain, key));
    EXPECT_EQ(DecipherText(transport, key), step.plain);
  }
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The openssl tool (legacy provider) as an independent DES: same framing and
// the ASCII key digits as key bytes give the same transport text.
TEST(EncipherText, AgreesWithTheOpensslTool) {
  const std::string key = "12221610";
  const std::string plain = "{\"funname\":\"usbkey\",\"calback\":\"cb\"}";
  std::string framed = plain;
  framed.resize((plain.size() / 8 + 2) * 8, '\0');
  char path[] = "/tmp/qal-des-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << framed;
  std::string hexKey = HexEncode(key);
  std::string cmd = "openssl enc -des-ecb -nopad -provider legacy -provider default -K " + hexKey + " -in " +
                    path + " | od -An -v -tx1 | tr -d ' \\n'";
  std::string expected = RunCommand(cmd);
  std::remove(path);
  ASSERT_EQ(expected.size(), framed.size() * 2) << "openssl enc with the legacy provider failed";
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(EncipherText(plain, key), expected);
}

// Cipher of one block under the key, computed with the raw block cipher.
std::string DesBlock(const std::string& block, const std::string& key, bool encrypt) {
  std::string b = block;
  auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
  auto* p = reinterpret_cast<CryptoPP::byte*>(b.data());
  if (encrypt) {
    CryptoPP::DES::Encryption e(k, 8);
    e.ProcessBlock(p);
  } else {
    CryptoPP::DES::Decryption d(k, 8);
    d.ProcessBlock(p);
  }
  return b;
}

TEST(DecipherText, HandlesEveryDecodedLength) {
  const std::string key = "06150000";
  const std::string text = "ABCDEFGH";  // one full block, no zero byte
  const std::string full = HexEncode(DesBlock(text, key, true));

  // Upper and lower case transport texts are the same bytes.
  std::string lower = full;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(DecipherText(lower, key), text);
  EXPECT_EQ(DecipherText("", key), "");

  // 8k+1..8k+5: the tail stays as it came, behind the deciphered blocks.
  EXPECT_EQ(DecipherText(full + "41", key), text + "A");
  EXPECT_EQ(DecipherText(full + "414243", key), text + "ABC");
  EXPECT_EQ(DecipherText(full + "4142434445", key), text + "ABCDE");

  // 8k+6 and 8k+7: the tail, completed by the appended zeros, is deciphered as a block.
  std::string six = "\x11\x22\x33\x44\x55\x66"s;
  std::string seven = "\x11\x22\x33\x44\x55\x66\x77"s;
  auto upToZero = [](std::string s) { return s.substr(0, s.find('\0')); };
  EXPECT_EQ(DecipherText(full + HexEncode(six), key), text + upToZero(DesBlock(six + "\0\0"s, key, false)));
  EXPECT_EQ(DecipherText(full + HexEncode(seven), key), text + upToZero(DesBlock(seven + "\0"s, key, false)));
}

TEST(DecipherText, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(DecipherText(EncipherText("ab\0cd"s, "12221610"), "12221610"), "ab");
}

TEST(DecipherRequest, AcceptsTheCurrentAndThePreviousWindowOnly) {
  CFixedClock clock(2026, 12, 22, 16, 35, 0);
  const std::string command = "{\"funname\":\"usbkey\"}";
  struct Case {
    const char* key;
    bool accepted;
  };
  const Case cases[] = {
      {"12221630", true},   // current window
      {"12221620", true},   // previous window
      {"12221610", false},  // two windows back
      {"12221640", false},  // a later window
      {"12211630", false},  // the day before
  };
  for (const Case& c : cases) {
    std::string got = DecipherRequest(EncipherText(command, c.key), clock);
    EXPECT_EQ(got == command, c.accepted) << c.key;
  }
}

// DES ignores the lowest bit of every key byte, and the digits 0/1, 2/3, 4/5,
// 6/7 and 8/9 differ only there: key texts that differ only in such digits
// are the same DES key. A page's cipher must behave the same way, so this is
// pinned here (minutes 00 and 10 share a key, so do hours 16 and 17).
TEST(DecipherText, KeyDigitsDifferingOnlyInTheLowBitAreOneKey) {
  const std::string command = "{\"funname\":\"usbkey\"}";
  EXPECT_EQ(DecipherText(EncipherText(command, "12221600"), "12221610"), command);
  EXPECT_EQ(DecipherText(EncipherText(command, "12221600"), "12231700"), command);
  EXPECT_NE(DecipherText(EncipherText(command, "12221600"), "12221620"), command);
}

// A text whose first byte is no brace under the current key is deciphered
// again under the previous key, and whatever that gives is returned.
TEST(DecipherRequest, FallsBackWhenTheBraceIsMissing) {
  CFixedClock clock(2026, 12, 22, 16, 25, 0);
  std::string transport = EncipherText(" {\"funname\":\"usbkey\"}", "12221620");
  EXPECT_EQ(DecipherRequest(transport, clock), DecipherText(transport, "12221610"));
  EXPECT_EQ(EncipherReply("x", clock), EncipherText("x", "12221620"));
}

}  // namespace
}  // namespace qal
