// Certificate export and signing on an open container.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Base64.h"
#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/SignatureForm.h"
#include "device/Sm2Check.h"

namespace qal {
namespace {

// Owns a hash handle of the library: closes it with SKF_CloseHandle on every
// path, when the library has that function (a library that lacks it gives no
// way to release the handle).
class CHashHandle {
 public:
  explicit CHashHandle(PFN_SKF_CloseHandle pfnClose) : m_pfnClose(pfnClose) {}
  CHashHandle(const CHashHandle&) = delete;
  CHashHandle& operator=(const CHashHandle&) = delete;
  ~CHashHandle() {
    if (m_h != nullptr && m_pfnClose != nullptr) (void)m_pfnClose(m_h);
  }

  HANDLE* Out() { return &m_h; }
  HANDLE Get() const { return m_h; }

 private:
  PFN_SKF_CloseHandle m_pfnClose;
  HANDLE m_h = nullptr;
};

std::string StatusText(ULONG ulCode) {
  char szCode[16];
  std::snprintf(szCode, sizeof szCode, "0x%08x", static_cast<unsigned>(ulCode));
  return szCode;
}

// Certificates are a few kilobytes; a library that reports more than this
// lies about the size, and the buffer is not made.
constexpr ULONG kMaxCertificateSize = 1u << 20;

}  // namespace

ULONG CGmDevice::ReadCertificate(std::string& strDer, bool bSign) {
  const BOOL bSignFlag = bSign ? TRUE : FALSE;
  ULONG ulsize = 0;
  ULONG rv = m_fn.SKF_ExportCertificate(m_hCon, bSignFlag, nullptr, &ulsize);
  // Some libraries answer the size query with SAR_BUFFER_TOO_SMALL and the
  // length filled in: that is a size, not a failure.
  if (rv == SAR_BUFFER_TOO_SMALL && ulsize != 0) rv = SAR_OK;
  if (rv != SAR_OK) return rv;
  if (ulsize > kMaxCertificateSize) return SAR_FAIL;

  std::string szbuff(ulsize, '\0');
  ULONG ulCopied = ulsize;
  rv = m_fn.SKF_ExportCertificate(m_hCon, bSignFlag, reinterpret_cast<BYTE*>(szbuff.data()), &ulCopied);
  if (rv != SAR_OK) return rv;
  // A library may report fewer bytes on the second call than it asked room
  // for: only those are the certificate.
  szbuff.resize(std::min(ulsize, ulCopied));
  strDer = std::move(szbuff);
  return SAR_OK;
}

ULONG CGmDevice::ExportCert(std::string& strCert, bool bSign) {
  std::string strDer;
  ULONG rv = ReadCertificate(strDer, bSign);
  if (rv != SAR_OK) return rv;
  strCert = Base64Encode(reinterpret_cast<const BYTE*>(strDer.data()), strDer.size());
  return SAR_OK;
}

ULONG CGmDevice::LibraryDigest(ECCPUBLICKEYBLOB& key, const BYTE* pbData, ULONG ulDataLen, BYTE* pbDigest,
                               ULONG& ulDigest) {
  CHashHandle hash(m_fn.SKF_CloseHandle);
  ULONG rv = m_fn.SKF_DigestInit(m_hDev, SGD_SM3, &key, reinterpret_cast<unsigned char*>(m_szUserId),
                                 static_cast<ULONG>(std::strlen(m_szUserId)), hash.Out());
  if (rv != SAR_OK) return rv;
  // The interface takes the data as non-const; the library only reads it.
  return m_fn.SKF_Digest(hash.Get(), const_cast<BYTE*>(pbData), ulDataLen, pbDigest, &ulDigest);
}

ULONG CGmDevice::CheckSignature(const ECCPUBLICKEYBLOB& key, const BYTE* pbData, ULONG ulDataLen,
                                ECCSIGNATUREBLOB& signature) {
  BYTE digest[kSm3DigestLen];
  if (!Sm2SignedDigest(key, m_szUserId, std::strlen(m_szUserId), pbData, ulDataLen, digest)) return SAR_FAIL;
  if (Sm2VerifyDigest(key, digest, signature)) return SAR_OK;
  // The library hashed something else (many leave out Z, the signer value of
  // ID and key) or signed badly: it gets the standard digest computed here to
  // sign, on the same container in the same session, so the PIN is not
  // presented again.
  const std::string strPath = LibraryPath();
  m_pEnv->Notice(strPath,
                 "library " + strPath + ": its signature does not verify over the standard digest SM3(Z || data) "
                 "(its digest leaves out Z, or it signs badly); the service has it sign the standard digest instead",
                 true);
  ULONG rv = m_fn.SKF_ECCSignData(m_hCon, digest, sizeof(digest), &signature);
  if (rv != SAR_OK) {
    m_pEnv->Notice(strPath, "library " + strPath + ": \"getsig\" refused: signing the standard digest failed (" +
                                StatusText(rv) + ")", false);
    return rv;
  }
  if (Sm2VerifyDigest(key, digest, signature)) return SAR_OK;
  m_pEnv->Notice(strPath, "library " + strPath + ": \"getsig\" refused: its signature of the standard digest does "
                          "not verify against the container's signing key either", false);
  return SAR_FAIL;
}

ULONG CGmDevice::ExportSigningKey(ECCPUBLICKEYBLOB& key) {
  std::memset(&key, 0, sizeof(key));
  ULONG ulLen = sizeof(key);
  return m_fn.SKF_ExportPublicKey(m_hCon, TRUE, reinterpret_cast<BYTE*>(&key), &ulLen);
}

ULONG CGmDevice::CheckLibraryDigest(bool& bStandard) {
  static const BYTE kSample[] = {'q', 'a', 'l', 's', 'e', 'r', 'v', 'i', 'c', 'e'};
  ECCPUBLICKEYBLOB key;
  ULONG rv = ExportSigningKey(key);
  if (rv != SAR_OK) return rv;
  BYTE libraryDigest[kSm3DigestLen] = {};
  ULONG ulDigest = sizeof(libraryDigest);
  rv = LibraryDigest(key, kSample, sizeof(kSample), libraryDigest, ulDigest);
  if (rv != SAR_OK) return rv;
  BYTE standard[kSm3DigestLen];
  if (!Sm2SignedDigest(key, m_szUserId, std::strlen(m_szUserId), kSample, sizeof(kSample), standard)) return SAR_FAIL;
  bStandard = ulDigest == sizeof(standard) && std::memcmp(libraryDigest, standard, sizeof(standard)) == 0;
  return SAR_OK;
}

ULONG CGmDevice::SignData(const BYTE* pbData, ULONG ulDataLen, std::string& strSignature,
                          ULONG& ulRetryCount) {
  ECCPUBLICKEYBLOB EccPubKey;
  std::memset(&EccPubKey, 0, sizeof(EccPubKey));
  ULONG EccPubKeyLen = sizeof(EccPubKey);
  BYTE szDigest[32] = {};
  ULONG ulDigest = sizeof(szDigest);
  ECCSIGNATUREBLOB EccSignBlob;
  std::memset(&EccSignBlob, 0, sizeof(EccSignBlob));
  BYTE szAsnbuf[kSignatureFormLen] = {};

  ULONG rv = m_fn.SKF_VerifyPIN(m_hApp, USER_TYPE, m_szPin, &ulRetryCount);
  if (rv != SAR_OK) return rv;
  rv = m_fn.SKF_ExportPublicKey(m_hCon, TRUE, reinterpret_cast<BYTE*>(&EccPubKey), &EccPubKeyLen);
  if (rv != SAR_OK) return rv;
  rv = LibraryDigest(EccPubKey, pbData, ulDataLen, szDigest, ulDigest);
  if (rv != SAR_OK) return rv;
  // An SM3 digest has 32 bytes: any other length written back is a fault of
  // the library and is not passed on to the signing call.
  if (ulDigest != sizeof(szDigest)) return SAR_FAIL;
  rv = m_fn.SKF_ECCSignData(m_hCon, szDigest, ulDigest, &EccSignBlob);
  if (rv != SAR_OK) return rv;
  // Only a signature that verifies against the exported key leaves.
  rv = CheckSignature(EccPubKey, pbData, ulDataLen, EccSignBlob);
  if (rv != SAR_OK) return rv;

  BuildSignatureForm(EccSignBlob, szAsnbuf);
  strSignature = Base64Encode(szAsnbuf, sizeof(szAsnbuf));
  return SAR_OK;
}

}  // namespace qal
