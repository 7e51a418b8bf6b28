// Prints JSON vectors of the channel cipher as the service computes it: the
// channel keys of fixed local times, transport texts of fixed plaintexts and
// plaintexts of fixed (also irregular) transport texts. The JavaScript client
// must give the same results from the same inputs.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ChannelCipher.h"
#include "common/Hex.h"

namespace {

// Returns the time it was built with on each call, so MakeChannelKeys derives its keys from a
// chosen moment and the output is the same on every run.
class CFixedClock : public qal::IClock {
 public:
  explicit CFixedClock(qal::CLocalTime t) : m_tNow(t) {}
  qal::CLocalTime Now() const override { return m_tNow; }

 private:
  qal::CLocalTime m_tNow;
};

// The plaintext is a std::string because one vector holds a zero byte, where a C string would end.
struct SPlain {
  const char* szKey;
  std::string strPlain;
};

struct STransport {
  const char* szKey;
  const char* szTransport;
};

// The times cover window and calendar edges. For example, 2026-03-01 00:05 gives the current key
// 03010000 and the previous key 02282350, while the same day in 2024 goes back to 02292350.
void PrintKeys() {
  const qal::CLocalTime times[] = {
      {2026, 12, 22, 16, 35, 59}, {2026, 10, 10, 10, 10, 0}, {2026, 3, 1, 0, 5, 0},
      {2024, 3, 1, 0, 9, 59},     {2027, 1, 1, 0, 0, 0},     {2026, 6, 30, 23, 59, 59},
  };
  std::printf("  \"keys\": [\n");
  for (size_t i = 0; i < std::size(times); ++i) {
    const qal::CLocalTime& t = times[i];
    qal::ChannelKeys keys = qal::MakeChannelKeys(CFixedClock(t));
    std::printf("    {\"time\": [%d, %d, %d, %d, %d, %d], \"current\": \"%s\", \"previous\": \"%s\"}%s\n",
                t.year, t.month, t.day, t.hour, t.minute, t.second, keys[0].c_str(), keys[1].c_str(),
                i + 1 < std::size(times) ? "," : "");
  }
  std::printf("  ],\n");
}

void PrintEncipher() {
  const std::vector<SPlain> plains = {
      {"12221630", ""},
      {"12221630", "ABCDEFGH"},
      {"12221630", "ABCDEFGHI"},
      {"12221630", "unknown stream"},
      {"01010000", "{\"funname\":\"usbkey\",\"calback\":\"__qal.c1\"}"},
      {"12312350", "{\"funname\":\"getsig\",\"signsrc\":\"\xE7\xAD\xBE\xE5\x90\x8D text\"}"},
      {"02290950", std::string("GBK \xC7\xA9\xC3\xFB and a \0 zero", 22)},
      {"06302350", std::string(100, 'x')},
  };
  std::printf("  \"encipher\": [\n");
  for (size_t i = 0; i < plains.size(); ++i) {
    const SPlain& p = plains[i];
    // The plaintext is printed as hex because quotes, zero bytes and bytes that are not UTF-8
    // would break the JSON string. The temporary strings live until printf returns, so their
    // c_str() pointers stay valid.
    std::printf("    {\"key\": \"%s\", \"plain\": \"%s\", \"transport\": \"%s\"}%s\n", p.szKey,
                qal::HexEncode(p.strPlain).c_str(), qal::EncipherText(p.strPlain, p.szKey).c_str(),
                i + 1 < plains.size() ? "," : "");
  }
  std::printf("  ],\n");
}

// The transports vary in letter case and decoded length. The 19 digits decode to ten bytes, whose
// two-byte tail stays as it came; the 28 and 30 digits leave tails of six and seven bytes, which
// are filled up with zeros and deciphered as a block.
void PrintDecipher() {
  const STransport transports[] = {
      {"12221630", ""},
      {"12221630", "8c6fe8147f7290adb917a43448af5b861e4e0a732c82ca82"},
      {"12221630", "C6E8C0BB2F2A8A49A0F"},
      {"12221630", "C6E8C0BB2F2A8A49A0F0FB5E0E3F"},
      {"12221630", "C6E8C0BB2F2A8A49A0F0FB5E0E3F1A"},
      {"01010000", "1G-5 zz"},
  };
  std::printf("  \"decipher\": [\n");
  for (size_t i = 0; i < std::size(transports); ++i) {
    const STransport& t = transports[i];
    std::printf("    {\"key\": \"%s\", \"transport\": \"%s\", \"plain\": \"%s\"}%s\n", t.szKey, t.szTransport,
                qal::HexEncode(qal::DecipherText(t.szTransport, t.szKey)).c_str(),
                i + 1 < std::size(transports) ? "," : "");
  }
  std::printf("  ]\n");
}

}  // namespace

// PrintDecipher must come last: the other two sections end with a comma, which JSON does not allow
// before the closing brace.
int main() {
  std::printf("{\n");
  PrintKeys();
  PrintEncipher();
  PrintDecipher();
  std::printf("}\n");
  return 0;
}
