// What the software token's protection of its secrets needs from OpenSSL:
// random bytes, wiping, a constant-time comparison, PBKDF2-HMAC-SHA256 and
// AES-256-GCM. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Bytes.h"

namespace qal {

// Fills n bytes from the system's random generator; false when it fails.
[[nodiscard]] bool FillRandom(uint8_t* p, size_t n);

// Overwrites n bytes in a way the compiler does not drop.
void Cleanse(void* p, size_t n);

// True when the n bytes of a and b are equal; the time taken does not depend
// on where they differ.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t n);

// PBKDF2-HMAC-SHA256 of the secret with the salt, out.size() bytes.
[[nodiscard]] bool Pbkdf2Sha256(const std::string& secret, const Bytes& salt, uint32_t nIterations, Bytes& out);

// AES-256-GCM under a 32-byte key with aad as authenticated data:
// sealed = nonce (12, random) || ciphertext || tag (16).
inline constexpr size_t kGcmNonceLen = 12;
inline constexpr size_t kGcmTagLen = 16;
[[nodiscard]] bool Aes256GcmSeal(const Bytes& key, const Bytes& plain, const std::string& aad, Bytes& sealed);

// Opens what Aes256GcmSeal made; false (plain unchanged) when the key, the
// data or aad differ.
[[nodiscard]] bool Aes256GcmOpen(const Bytes& key, const Bytes& sealed, const std::string& aad, Bytes& plain);

}  // namespace qal
