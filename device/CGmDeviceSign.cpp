// Certificate export and signing on an open container.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Base64.h"
#include "device/CGmDevice.h"

namespace qal {
namespace {

constexpr size_t kValueLen = 32;                        // r and s of an SM2 signature
constexpr size_t kFieldLen = sizeof(ECCSIGNATUREBLOB::r);  // each right-aligned in 64 bytes
constexpr size_t kFormLen = 70;

// The signature form that the pages expect: 0x30 0x44, then r and s each as
// 0x1A 0x20 and exactly 32 bytes (the low half of the blob's field), with no
// sign byte added and leading zero bytes kept.
void BuildSignatureForm(const ECCSIGNATUREBLOB& blob, BYTE (&form)[kFormLen]) {
  form[0] = 0x30;
  form[1] = kFormLen - 2;
  form[2] = 0x1A;
  form[3] = kValueLen;
  std::memcpy(form + 4, blob.r + kFieldLen - kValueLen, kValueLen);
  form[36] = 0x1A;
  form[37] = kValueLen;
  std::memcpy(form + 38, blob.s + kFieldLen - kValueLen, kValueLen);
}

}  // namespace

ULONG CGmDevice::ExportCert(std::string& strCert, bool bSign) {
  const BOOL bSignFlag = bSign ? TRUE : FALSE;
  ULONG ulsize = 0;
  ULONG rv = m_fn.SKF_ExportCertificate(m_hCon, bSignFlag, nullptr, &ulsize);
  // Some libraries answer the size query with SAR_BUFFER_TOO_SMALL and the
  // length filled in: that is a size, not a failure.
  if (rv == SAR_BUFFER_TOO_SMALL && ulsize != 0) rv = SAR_OK;
  if (rv != SAR_OK) return rv;

  std::vector<BYTE> szbuff(ulsize, 0);
  ULONG ulCopied = ulsize;
  rv = m_fn.SKF_ExportCertificate(m_hCon, bSignFlag, szbuff.data(), &ulCopied);
  if (rv != SAR_OK) return rv;
  // A library may report fewer bytes on the second call than it asked room
  // for: only those are the certificate.
  strCert = Base64Encode(szbuff.data(), std::min(ulsize, ulCopied));
  return SAR_OK;
}

ULONG CGmDevice::SignData(const BYTE* pbData, ULONG ulDataLen, std::string& strSignature,
                          ULONG& ulRetryCount) {
  // Fixed buffers only, up to the base64 step.
  ECCPUBLICKEYBLOB EccPubKey;
  std::memset(&EccPubKey, 0, sizeof(EccPubKey));
  ULONG EccPubKeyLen = sizeof(EccPubKey);
  HANDLE HashHandle = nullptr;
  BYTE szDigest[32] = {};
  ULONG ulDigest = sizeof(szDigest);
  ECCSIGNATUREBLOB EccSignBlob;
  std::memset(&EccSignBlob, 0, sizeof(EccSignBlob));
  BYTE szAsnbuf[kFormLen] = {};

  ULONG rv = m_fn.SKF_VerifyPIN(m_hApp, USER_TYPE, m_szPin, &ulRetryCount);
  if (rv != SAR_OK) return rv;
  rv = m_fn.SKF_ExportPublicKey(m_hCon, TRUE, reinterpret_cast<BYTE*>(&EccPubKey), &EccPubKeyLen);
  if (rv != SAR_OK) return rv;
  rv = m_fn.SKF_DigestInit(m_hDev, SGD_SM3, &EccPubKey, reinterpret_cast<unsigned char*>(m_szUserId),
                           static_cast<ULONG>(std::strlen(m_szUserId)), &HashHandle);
  if (rv != SAR_OK) return rv;
  // The interface takes the data as non-const; the library only reads it.
  rv = m_fn.SKF_Digest(HashHandle, const_cast<BYTE*>(pbData), ulDataLen, szDigest, &ulDigest);
  if (rv != SAR_OK) return rv;
  rv = m_fn.SKF_ECCSignData(m_hCon, szDigest, ulDigest, &EccSignBlob);
  if (rv != SAR_OK) return rv;

  BuildSignatureForm(EccSignBlob, szAsnbuf);
  strSignature = Base64Encode(szAsnbuf, sizeof(szAsnbuf));
  return SAR_OK;
}

}  // namespace qal
