// Protection of the token's secrets.
//
// Each application has a random 32-byte data key; private keys are sealed
// under it with AES-256-GCM. The data key itself is stored twice, wrapped
// under a key derived from the user PIN and under one derived from the SO PIN.
// PBKDF2-HMAC-SHA256 over the PIN with a random 16-byte salt gives 64 bytes:
// the first 32 are stored as the PIN's verifier, the last 32 are the wrapping
// key and are never stored. So the PIN is never kept, a changed PIN only
// re-wraps the data key, and the SO PIN can restore a blocked user PIN without
// losing the keys. Every sealed value carries a context text (token serial,
// application, container) as authenticated data, so it cannot be moved.
//
// Stateless and thread-safe.
#pragma once

#include <string>

#include "softtoken/TokenRecord.h"

namespace qal {

enum class EPinCheck { kOk, kWrong, kCorrupt };

class CKeyVault {
 public:
  static constexpr uint32_t kDefaultIterations = 100000;
  static constexpr size_t kDataKeyLen = 32;

  // A fresh random data key; false when the random generator fails.
  [[nodiscard]] static bool NewDataKey(Bytes& dataKey);

  // Protects dataKey under pin: new salt, verifier and wrapped key.
  [[nodiscard]] static bool MakePinRecord(const std::string& pin, const Bytes& dataKey, const std::string& context,
                                          CPinRecord& record, uint32_t nIterations = kDefaultIterations);

  // Checks pin against record; on Ok, dataKey holds the unwrapped data key.
  // Wrong when the verifier differs; Corrupt when the PIN matches but the
  // wrapped key does not open.
  [[nodiscard]] static EPinCheck OpenPinRecord(const std::string& pin, const CPinRecord& record,
                                               const std::string& context, Bytes& dataKey);

  // AES-256-GCM: sealed = nonce (12) || ciphertext || tag (16).
  [[nodiscard]] static bool Seal(const Bytes& key, const Bytes& plain, const std::string& context, Bytes& sealed);
  [[nodiscard]] static bool Open(const Bytes& key, const Bytes& sealed, const std::string& context, Bytes& plain);

  // The authenticated context of an application's data key (container empty)
  // or of a container's private key.
  static std::string Context(const std::string& strSerial, const std::string& strApp,
                             const std::string& strContainer = std::string());

  // Overwrites a secret in memory.
  static void Wipe(Bytes& secret);
  static void Wipe(std::string& secret);
};

}  // namespace qal
