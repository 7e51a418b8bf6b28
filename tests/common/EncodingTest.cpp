// Hexadecimal, base64 and name-list helpers.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <random>

#include "common/Base64.h"
#include "common/Hex.h"
#include "common/NameList.h"

namespace qal {
namespace {

using namespace std::string_literals;

TEST(HexEncode, WritesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(HexEncode(""s), "");
  // The s suffix takes the length from the literal, so the leading zero byte is part of the input
  // instead of ending it.
  EXPECT_EQ(HexEncode("\x00\xFF\x80\x0a\x7f"s), "00FF800A7F");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string hex = HexEncode(all);
  ASSERT_EQ(hex.size(), 512u);
  std::string back;
  HexDecode(hex, back);
  EXPECT_EQ(back, all);
}

// Two characters make one byte: the first value shifted left by four, or-ed with the second and
// cut to 8 bits. Letters go on counting past F, up to 35 for Z, so odd input still gives a defined
// byte that a client can reproduce.
TEST(HexDecode, ReadsAnyTextWithoutFailing) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"abcdef", "\xAB\xCD\xEF"s},
      {"ABCDEF", "\xAB\xCD\xEF"s},
      {"aBcDeF", "\xAB\xCD\xEF"s},
      {"ABC", "\xAB\xCC"s},      // unpaired last character: both halves its value
      {"1G", "\x10"s},           // G is 16: 0x10 | 16 stays 0x10
      {"G1", "\x01"s},           // 16 << 4 is cut to 0x00, then | 1
      {"-5", "\x05"s},           // a non-digit first character counts 0
      {"5-", "\x55"s},           // a non-digit second character repeats the first
      {"--", "\x00"s},
      {"zz", "\x33"s},           // 35 << 4 | 35 = 0x233, cut to 8 bits
      {"\x80" "1", "\x01"s},     // bytes of 0x80 and above are no digits
      {"1\xC4", "\x11"s},
      {"0", "\x00"s},
  };
  for (const Case& c : cases) {
    // The old content shows that HexDecode replaces its output, also for an empty text, and does
    // not append to it.
    std::string out = "stale";
    HexDecode(c.text, out);
    EXPECT_EQ(out, c.bytes) << "text: " << c.text;
  }
}

TEST(Base64Encode, MatchesTheStandardVectors) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD"s, "//79"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out);
  }
}

// Crypto++'s encoder, with line breaks off, is the independent judge for every length.
TEST(Base64Encode, AgreesWithCryptoppForAnyLength) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t len : {1u, 2u, 3u, 70u, 71u, 72u, 500u, 1201u}) {
    std::string bytes(len, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string expected;
    // The argument true pumps the whole input through during construction, so expected is complete
    // on the next line. Each filter owns the one attached to it, so the new objects need no
    // delete.
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(expected), false, 72));
    std::string got = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), len);
    EXPECT_EQ(got, expected) << "length " << len;
    // Every started group of three bytes gives four characters: 70 bytes make (70 + 2) / 3 = 24
    // groups, so 96 characters.
    EXPECT_EQ(got.size(), (len + 2) / 3 * 4);
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
  // 70 bytes are 23 full groups and one byte over. That last byte takes two characters, and
  // padding fills positions 94 and 95.
  std::string signature(70, '\x5A');
  std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(signature.data()), 70);
  EXPECT_EQ(text.size(), 96u);
  EXPECT_EQ(text.substr(94), "==");
}

TEST(SplitNameList, WalksTheWholeBuffer) {
  struct Case {
    const char* name;
    std::string buffer;  // padded with zeros to 64 bytes below
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"two names", "key1\0key2\0\0"s, {"key1", "key2"}},
      {"leading zero", "\0only\0"s, {"only"}},
      {"all zero", ""s, {}},
      {"double zero inside", "first\0\0second\0"s, {"first", "second"}},
      {"bytes kept as they are", "\xC4\xE4 key\0"s, {"\xC4\xE4 key"}},
  };
  for (const Case& c : cases) {
    std::string buf = c.buffer;
    // The padding makes the walk go on through zeros behind the last name, which must add no empty
    // names.
    buf.resize(64, '\0');
    // The entry already in the list must survive, as SplitNameList appends to the vector it is
    // given.
    std::vector<std::string> names = {"earlier"};
    SplitNameList(buf.data(), buf.size(), names);
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected) << c.name;
  }
}

// No zero follows "bc", so only the buffer size ends that name. Reading on to a terminator would
// leave the array.
TEST(SplitNameList, TakesANameThatRunsToTheEndOfTheBuffer) {
  const char buf[] = {'a', '\0', 'b', 'c'};
  std::vector<std::string> names;
  SplitNameList(buf, sizeof buf, names);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "bc"}));
}

}  // namespace
}  // namespace qal
