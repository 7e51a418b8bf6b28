#include "common/CChannelKey.h"

#include <cryptopp/des.h>

#include <cstring>
#include <mutex>

#include "common/Hex.h"

namespace qal {
namespace {

constexpr size_t kKeyBufSize = 16;
constexpr size_t kDesKeyLen = 8;

// The key text's first bytes (never more than 16) in a zeroed buffer; DES uses the first 8.
void FillKeyBuf(const std::string& key, unsigned char (&keybuf)[kKeyBufSize]) {
  std::memset(keybuf, 0, sizeof keybuf);
  std::memcpy(keybuf, key.data(), key.size() < kKeyBufSize ? key.size() : kKeyBufSize);
}

std::string UpToFirstZero(std::string s) {
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

}  // namespace

struct CChannelKey::CImpl {
  struct CFixed {
    std::once_flag once;
    std::string strTransport;
  };

  CryptoPP::DES::Encryption encryption;
  CryptoPP::DES::Decryption decryption;
  std::shared_ptr<const std::vector<std::string>> pFixed;
  std::unique_ptr<CFixed[]> aFixed;  // one per text of pFixed
  std::mutex keptMutex;              // guards the two texts below
  std::string strKeptPlain;
  std::string strKeptTransport;
};

CChannelKey::CChannelKey(const std::string& text, std::shared_ptr<const std::vector<std::string>> fixedReplies)
    : m_strText(text), m_pImpl(std::make_unique<CImpl>()) {
  unsigned char keybuf[kKeyBufSize];
  FillKeyBuf(text, keybuf);
  m_pImpl->encryption.SetKey(keybuf, kDesKeyLen);
  m_pImpl->decryption.SetKey(keybuf, kDesKeyLen);
  m_pImpl->pFixed = std::move(fixedReplies);
  if (m_pImpl->pFixed) m_pImpl->aFixed = std::make_unique<CImpl::CFixed[]>(m_pImpl->pFixed->size());
}

CChannelKey::~CChannelKey() = default;

std::string CChannelKey::Decipher(const std::string& transport) const {
  const CryptoPP::DES::Decryption& des = m_pImpl->decryption;
  const size_t block = des.BlockSize();
  std::string buffer;
  // Room for the two zero bytes from the start: a buffer that grew would
  // leave a copy of the text behind unwiped (the caller wipes this one).
  buffer.reserve(transport.size() / 2 + 3);
  HexDecode(transport, buffer);
  buffer.append(2, '\0');
  const size_t count = buffer.size() / block;
  auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
  for (size_t i = 0; i < count; ++i) des.ProcessBlock(bytes + i * block);
  return UpToFirstZero(std::move(buffer));
}

std::string CChannelKey::Encipher(const std::string& plain) const {
  const CryptoPP::DES::Encryption& des = m_pImpl->encryption;
  const size_t block = des.BlockSize();
  const size_t n = plain.size();
  const size_t count = n % block != 0 ? n / block + 2 : n / block + 1;
  std::string buffer(count * block, '\0');
  std::memcpy(buffer.data(), plain.data(), n);
  auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
  for (size_t i = 0; i < count; ++i) des.ProcessBlock(bytes + i * block);
  return HexEncode(buffer);
}

const std::string* CChannelKey::FixedTransport(const std::string& plain) const {
  if (!m_pImpl->pFixed) return nullptr;
  const std::vector<std::string>& fixed = *m_pImpl->pFixed;
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (fixed[i] != plain) continue;
    CImpl::CFixed& slot = m_pImpl->aFixed[i];
    std::call_once(slot.once, [&] { slot.strTransport = Encipher(fixed[i]); });
    return &slot.strTransport;
  }
  return nullptr;
}

std::string CChannelKey::EncipherKept(const std::string& plain) const {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->keptMutex);
    if (m_pImpl->strKeptPlain == plain && !m_pImpl->strKeptTransport.empty()) return m_pImpl->strKeptTransport;
  }
  std::string transport = Encipher(plain);
  std::lock_guard<std::mutex> lock(m_pImpl->keptMutex);
  m_pImpl->strKeptPlain = plain;
  m_pImpl->strKeptTransport = transport;
  return transport;
}

}  // namespace qal
