#include "common/ChannelCipher.h"

#include <cryptopp/des.h>

#include <cstdio>
#include <cstring>

#include "common/Hex.h"

namespace qal {
namespace {

constexpr size_t kKeyBufSize = 16;
constexpr size_t kDesKeyLen = 8;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The same local reading ten minutes earlier, by calendar arithmetic. A
// change of daylight-saving time within those minutes is not considered.
CLocalTime TenMinutesBefore(CLocalTime t) {
  t.minute -= 10;
  if (t.minute >= 0) return t;
  t.minute += 60;
  if (--t.hour >= 0) return t;
  t.hour = 23;
  if (--t.day >= 1) return t;
  if (--t.month < 1) {
    t.month = 12;
    --t.year;
  }
  t.day = DaysInMonth(t.year, t.month);
  return t;
}

// The key text's first bytes (never more than 16) in a zeroed buffer; DES uses the first 8.
void FillKeyBuf(const std::string& key, unsigned char (&keybuf)[kKeyBufSize]) {
  std::memset(keybuf, 0, sizeof keybuf);
  std::memcpy(keybuf, key.data(), key.size() < kKeyBufSize ? key.size() : kKeyBufSize);
}

std::string UpToFirstZero(const std::string& s) {
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

}  // namespace

std::string ChannelKeyOf(const CLocalTime& t) {
  char tb[100] = {0};
  std::snprintf(tb, sizeof tb, "%02d%02d%02d%02d", t.month, t.day, t.hour, t.minute - t.minute % 10);
  return tb;
}

ChannelKeys MakeChannelKeys(const IClock& clock) {
  CLocalTime ct = clock.Now();
  return {ChannelKeyOf(ct), ChannelKeyOf(TenMinutesBefore(ct))};
}

std::string DecipherText(const std::string& transport, const std::string& key) {
  unsigned char keybuf[kKeyBufSize];
  FillKeyBuf(key, keybuf);
  CryptoPP::DES::Decryption des;
  des.SetKey(keybuf, kDesKeyLen);
  const size_t block = des.BlockSize();

  std::string buffer;
  HexDecode(transport, buffer);
  buffer.append(2, '\0');
  size_t count = buffer.size() / block;
  auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
  for (size_t i = 0; i < count; ++i) des.ProcessBlock(bytes + i * block);
  return UpToFirstZero(buffer);
}

std::string DecipherRequest(const std::string& transport, const IClock& clock) {
  ChannelKeys key = MakeChannelKeys(clock);
  std::string r = DecipherText(transport, key[0]);
  if (r.empty() || r[0] != '{') r = DecipherText(transport, key[1]);
  return r;
}

std::string EncipherText(const std::string& plain, const std::string& key) {
  unsigned char keybuf[kKeyBufSize];
  FillKeyBuf(key, keybuf);
  CryptoPP::DES::Encryption des;
  des.SetKey(keybuf, kDesKeyLen);
  const size_t block = des.BlockSize();

  size_t n = plain.size();
  size_t count = n % block != 0 ? n / block + 2 : n / block + 1;
  std::string buffer(count * block, '\0');
  std::memcpy(buffer.data(), plain.data(), n);
  auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
  for (size_t i = 0; i < count; ++i) des.ProcessBlock(bytes + i * block);
  return HexEncode(buffer);
}

std::string EncipherReply(const std::string& plain, const IClock& clock) {
  return EncipherText(plain, MakeChannelKeys(clock)[0]);
}

}  // namespace qal
