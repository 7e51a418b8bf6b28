// SM3 (GM/T 0004), the hash of SM2 signatures: a hash in progress, fed in
// pieces. Each object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace qal {

inline constexpr size_t kSm3DigestLen = 32;

class CSm3Hash {
 public:
  CSm3Hash();
  ~CSm3Hash();
  CSm3Hash(const CSm3Hash&) = delete;
  CSm3Hash& operator=(const CSm3Hash&) = delete;

  // Starts over; false when OpenSSL fails.
  [[nodiscard]] bool Init();
  [[nodiscard]] bool Update(const uint8_t* data, size_t len);
  // Writes the 32-byte digest; the hash must be started again before reuse.
  [[nodiscard]] bool Final(uint8_t* out);

 private:
  evp_md_ctx_st* m_pCtx;
};

}  // namespace qal
