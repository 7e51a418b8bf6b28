// What a person needs to know about a key's certificate: whose it is, who
// issued it and when it is valid, read from its DER bytes (OpenSSL).
#pragma once

#include <string>

namespace qal {

struct CCertificateInfo {
  std::string strSubject;    // RFC 2253 form, UTF-8 kept: "CN=...,O=...,C=CN"
  std::string strIssuer;
  std::string strNotBefore;  // "Dec 22 16:38:22 2026 GMT"
  std::string strNotAfter;
  int nValidity = 0;         // -1 not yet valid, 0 valid now, 1 expired
  // The public key's point, uncompressed (04 || X || Y), for an EC key; empty otherwise.
  std::string strPublicPoint;
};

// False when strDer is not a certificate.
[[nodiscard]] bool ReadCertificateInfo(const std::string& strDer, CCertificateInfo& info);

}  // namespace qal
