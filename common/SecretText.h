// A text that holds a secret (a PIN, a deciphered command, the enciphered
// request text) and is cleared when it goes: its whole buffer, the room
// beyond its length included, is wiped (platform/WipeMemory.h) before it is
// freed. Copies made from it are the caller's to wipe.
#pragma once

#include <string>
#include <utility>

#include "platform/WipeMemory.h"

namespace qal {

// Clears every byte of text's buffer and leaves it empty.
inline void WipeText(std::string& text) {
  WipeMemory(text.data(), text.capacity());
  text.clear();
}

class CSecretText {
 public:
  CSecretText() = default;
  explicit CSecretText(std::string text) : m_text(std::move(text)) {}
  ~CSecretText() { WipeText(m_text); }
  CSecretText(const CSecretText&) = delete;
  CSecretText& operator=(const CSecretText&) = delete;

  const std::string& Get() const { return m_text; }
  std::string& Get() { return m_text; }

 private:
  std::string m_text;
};

}  // namespace qal
