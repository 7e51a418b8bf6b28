// The signature form that pages expect from "getsig": 70 bytes, 0x30 0x44,
// then r and s each as 0x1A 0x20 and exactly 32 bytes (the low half of the
// blob's 64-byte field), with no sign byte added and leading zero bytes kept.
// Its base64 text therefore always has 96 characters.
#pragma once

#include <cstddef>
#include <cstring>

#include "device/SkfApi.h"

namespace qal {

constexpr size_t kSignatureFormLen = 70;

inline void BuildSignatureForm(const ECCSIGNATUREBLOB& blob, BYTE (&form)[kSignatureFormLen]) {
  constexpr size_t kValueLen = 32;
  constexpr size_t kFieldLen = sizeof(blob.r);
  form[0] = 0x30;
  form[1] = kSignatureFormLen - 2;
  form[2] = 0x1A;
  form[3] = kValueLen;
  std::memcpy(form + 4, blob.r + kFieldLen - kValueLen, kValueLen);
  form[36] = 0x1A;
  form[37] = kValueLen;
  std::memcpy(form + 38, blob.s + kFieldLen - kValueLen, kValueLen);
}

}  // namespace qal
