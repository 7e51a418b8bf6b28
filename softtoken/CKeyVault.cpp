#include "softtoken/CKeyVault.h"

#include "crypto/Secrets.h"

namespace qal {
namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kHalf = 32;

bool Derive(const std::string& pin, const Bytes& salt, uint32_t nIterations, Bytes& out) {
  out.assign(2 * kHalf, 0);
  return Pbkdf2Sha256(pin, salt, nIterations, out);
}

Bytes SecondHalf(const Bytes& derived) { return Bytes(derived.begin() + kHalf, derived.end()); }

}  // namespace

std::string CKeyVault::Context(const std::string& strSerial, const std::string& strApp,
                               const std::string& strContainer) {
  // Length-prefixed parts, so that no two different triples give one text.
  std::string out = "qal-softtoken/1";
  for (const std::string* part : {&strSerial, &strApp, &strContainer}) out += "|" + std::to_string(part->size()) + ":" + *part;
  return out;
}

void CKeyVault::Wipe(Bytes& secret) {
  Cleanse(secret.data(), secret.size());
  secret.clear();
}

void CKeyVault::Wipe(std::string& secret) {
  Cleanse(secret.data(), secret.size());
  secret.clear();
}

bool CKeyVault::NewDataKey(Bytes& dataKey) {
  dataKey.assign(kDataKeyLen, 0);
  return FillRandom(dataKey.data(), dataKey.size());
}

bool CKeyVault::Seal(const Bytes& key, const Bytes& plain, const std::string& context, Bytes& sealed) {
  return Aes256GcmSeal(key, plain, context, sealed);
}

bool CKeyVault::Open(const Bytes& key, const Bytes& sealed, const std::string& context, Bytes& plain) {
  return Aes256GcmOpen(key, sealed, context, plain);
}

bool CKeyVault::MakePinRecord(const std::string& pin, const Bytes& dataKey, const std::string& context,
                              CPinRecord& record, uint32_t nIterations) {
  CPinRecord fresh;
  fresh.m_nIterations = nIterations;
  fresh.m_vecSalt.assign(kSaltLen, 0);
  if (!FillRandom(fresh.m_vecSalt.data(), kSaltLen)) return false;
  Bytes derived;
  if (!Derive(pin, fresh.m_vecSalt, nIterations, derived)) return false;
  fresh.m_vecVerifier.assign(derived.begin(), derived.begin() + kHalf);
  Bytes kek = SecondHalf(derived);
  Wipe(derived);
  bool ok = Seal(kek, dataKey, context, fresh.m_vecWrappedKey);
  Wipe(kek);
  if (ok) record = std::move(fresh);
  return ok;
}

EPinCheck CKeyVault::OpenPinRecord(const std::string& pin, const CPinRecord& record, const std::string& context,
                                   Bytes& dataKey) {
  Bytes derived;
  if (!Derive(pin, record.m_vecSalt, record.m_nIterations, derived)) return EPinCheck::kCorrupt;
  bool match = record.m_vecVerifier.size() == kHalf && EqualInConstantTime(derived.data(), record.m_vecVerifier.data(), kHalf);
  if (!match) {
    Wipe(derived);
    return EPinCheck::kWrong;
  }
  Bytes kek = SecondHalf(derived);
  Wipe(derived);
  bool ok = Open(kek, record.m_vecWrappedKey, context, dataKey);
  Wipe(kek);
  return ok ? EPinCheck::kOk : EPinCheck::kCorrupt;
}

}  // namespace qal
