// Fuzz target: the transport text through hex decoding and both deciphering
// paths, and the reply path back. Input: any bytes as a transport text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ChannelCipher.h"
#include "common/Hex.h"

namespace {

class CFuzzClock final : public qal::IClock {
 public:
  qal::CLocalTime Now() const override { return {2026, 1, 1, 0, 5, 0}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CFuzzClock clock;
  std::string plain = qal::DecipherRequest(text, clock);
  if (plain.find('\0') != std::string::npos) __builtin_trap();  // readers stop at the first zero byte

  std::string bytes;
  qal::HexDecode(text, bytes);
  if (bytes.size() != (text.size() + 1) / 2) __builtin_trap();

  // Whatever comes in, the reply form is 16 upper-case digits per block and
  // deciphers back to the text up to its first zero byte.
  std::string transport = qal::EncipherText(text, "01010000");
  if (transport.size() % 16 != 0 || transport.find_first_not_of("0123456789ABCDEF") != std::string::npos)
    __builtin_trap();
  if (qal::DecipherText(transport, "01010000") != text.substr(0, text.find('\0'))) __builtin_trap();
  return 0;
}
