#include "common/ChannelCipher.h"

#include <cstdio>

#include "common/CChannelKeyCache.h"

namespace qal {
namespace {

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

bool IsTwoDigits(int v) { return v >= 0 && v <= 99; }

}  // namespace

std::string ChannelKeyOf(const CLocalTime& t) {
  const int fields[] = {t.month, t.day, t.hour, t.minute - t.minute % 10};
  bool bTwoDigits = true;
  for (int v : fields) bTwoDigits = bTwoDigits && IsTwoDigits(v);
  if (!bTwoDigits) {  // never from a real clock; printf's "%02d" decides then
    char tb[100] = {0};
    std::snprintf(tb, sizeof tb, "%02d%02d%02d%02d", fields[0], fields[1], fields[2], fields[3]);
    return tb;
  }
  // Written digit by digit: this runs for every request and every reply.
  std::string key(8, '0');
  for (size_t i = 0; i < 4; ++i) {
    key[2 * i] = static_cast<char>('0' + fields[i] / 10);
    key[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
  }
  return key;
}

ChannelKeys MakeChannelKeys(const IClock& clock) {
  CLocalTime ct = clock.Now();
  return {ChannelKeyOf(ct), ChannelKeyOf(TenMinutesBefore(ct))};
}

namespace {

// The ready key of a key text: from the cache when there is one, else made now.
std::shared_ptr<const CChannelKey> ReadyKey(const std::string& key, CChannelKeyCache* pKeys) {
  return pKeys != nullptr ? pKeys->Get(key) : std::make_shared<const CChannelKey>(key, nullptr);
}

}  // namespace

std::string DecipherText(const std::string& transport, const std::string& key, CChannelKeyCache* pKeys) {
  return ReadyKey(key, pKeys)->Decipher(transport);
}

std::string DecipherRequest(const std::string& transport, const IClock& clock, CChannelKeyCache* pKeys) {
  ChannelKeys key = MakeChannelKeys(clock);
  std::string r = DecipherText(transport, key[0], pKeys);
  if (r.empty() || r[0] != '{') r = DecipherText(transport, key[1], pKeys);
  return r;
}

namespace {

// The transport text of plain under key: a fixed reply's kept text, else
// enciphered now (and kept for the next identical reply when bKeep is set).
std::string EncipherUnder(const std::string& plain, const std::string& key, bool bKeep, CChannelKeyCache* pKeys) {
  std::shared_ptr<const CChannelKey> ready = ReadyKey(key, pKeys);
  if (const std::string* fixed = ready->FixedTransport(plain)) return *fixed;
  return bKeep ? ready->EncipherKept(plain) : ready->Encipher(plain);
}

}  // namespace

std::string EncipherText(const std::string& plain, const std::string& key, CChannelKeyCache* pKeys) {
  return EncipherUnder(plain, key, false, pKeys);
}

// A reply goes under the current window's key only.
std::string EncipherReply(const std::string& plain, const IClock& clock, CChannelKeyCache* pKeys) {
  return EncipherUnder(plain, ChannelKeyOf(clock.Now()), false, pKeys);
}

std::string EncipherKeptReply(const std::string& plain, const IClock& clock, CChannelKeyCache* pKeys) {
  return EncipherUnder(plain, ChannelKeyOf(clock.Now()), true, pKeys);
}

}  // namespace qal
