// One channel key made ready for use: its text, its DES key schedules in both
// directions, and the block framing of the channel cipher under it.
//
// The key schedules are made once, in the constructor; a key made from a
// channel key text then serves every request of its ten-minute window. The
// transport texts of the fixed replies it was given are made on first use
// and kept, and so is the last reply given to EncipherKept. Every method is const and safe to call from any number of
// threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qal {

class CChannelKey {
 public:
  // The DES key is the first 8 bytes of the key text's first bytes (never
  // more than 16) in a zeroed buffer: the ASCII codes of the eight digits of
  // a channel key, as they stand. fixedReplies: texts whose transport text
  // FixedTransport keeps.
  CChannelKey(const std::string& text, std::shared_ptr<const std::vector<std::string>> fixedReplies);
  ~CChannelKey();
  CChannelKey(const CChannelKey&) = delete;
  CChannelKey& operator=(const CChannelKey&) = delete;

  const std::string& Text() const { return m_strText; }

  // The plaintext of a transport text (either letter case), up to its first zero byte.
  std::string Decipher(const std::string& transport) const;
  // The transport text of a plaintext: 16 upper-case hex digits per block.
  std::string Encipher(const std::string& plain) const;
  // The transport text of plain when it equals one of the fixed replies
  // (made on the first call for that reply, then kept); null otherwise.
  const std::string* FixedTransport(const std::string& plain) const;
  // Encipher for a plaintext that holds nothing secret: the last one given
  // here is kept with its transport text, which is handed out again while
  // the same plaintext comes.
  std::string EncipherKept(const std::string& plain) const;

 private:
  struct CImpl;  // the cipher objects and the kept transport texts
  std::string m_strText;
  std::unique_ptr<CImpl> m_pImpl;
};

}  // namespace qal
