#include "crypto/CertificateInfo.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "crypto/OsslPtr.h"

namespace qal {
namespace {

using BioPtr = OsslPtr<BIO, BIO_free_all>;
using X509Ptr = OsslPtr<X509, X509_free>;

// What was written to a memory BIO.
template <typename Print>
std::string Printed(Print print) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || print(bio.get()) <= 0) return std::string();
  char* pData = nullptr;
  long nLen = BIO_get_mem_data(bio.get(), &pData);
  return nLen > 0 ? std::string(pData, static_cast<size_t>(nLen)) : std::string();
}

// RFC 2253 order and escaping, but UTF-8 bytes as they are.
constexpr unsigned long kNameFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;

std::string NameText(const X509_NAME* pName) {
  return Printed([pName](BIO* pBio) { return X509_NAME_print_ex(pBio, pName, 0, kNameFlags) >= 0 ? 1 : 0; });
}

std::string TimeText(const ASN1_TIME* pTime) {
  return Printed([pTime](BIO* pBio) { return ASN1_TIME_print(pBio, pTime); });
}

}  // namespace

bool ReadCertificateInfo(const std::string& strDer, CCertificateInfo& info) {
  const auto* p = reinterpret_cast<const unsigned char*>(strDer.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(strDer.size())));
  if (!cert) return false;
  info.strSubject = NameText(X509_get_subject_name(cert.get()));
  info.strIssuer = NameText(X509_get_issuer_name(cert.get()));
  info.strNotBefore = TimeText(X509_get0_notBefore(cert.get()));
  info.strNotAfter = TimeText(X509_get0_notAfter(cert.get()));
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0) {
    info.nValidity = -1;
  } else if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0) {
    info.nValidity = 1;
  } else {
    info.nValidity = 0;
  }
  if (EVP_PKEY* pKey = X509_get0_pubkey(cert.get())) {
    unsigned char point[160];
    size_t nLen = 0;
    if (EVP_PKEY_get_octet_string_param(pKey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &nLen) == 1) {
      info.strPublicPoint.assign(reinterpret_cast<const char*>(point), nLen);
    }
  }
  return true;
}

}  // namespace qal
