/*
 * Judges the service's replies independently of the code that made them. A JSONP body is split
 * into callback and hex digits, or deciphered by trying the channel keys until the caller's test
 * accepts the text. Signatures are decoded from Base64, checked for their fixed 70-byte layout,
 * rebuilt as DER and verified by OpenSSL, with the public key taken from a certificate or from a
 * bare curve point. Malformed input gives false, an empty string or a null JSON value.
 */
#include "tests/fakes/ReplyJudge.h"

#include <json/reader.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>

#include "common/ChannelCipher.h"

namespace qal::test {
namespace {

const char kSignerId[] = "1234567812345678";
const std::string kHeadTail = "({message:\"";
const std::string kTail = "\"});";

// The 64-byte r||s of the reply's signature form as a DER ECDSA-Sig-Value.
std::string SignatureDer(const std::string& form) {
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(form.data());
  // set0 passes ownership of both numbers to sig. The offsets hold only for a 70-byte form, which
  // VerifyWithKey checks before it calls this.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes + 4, 32, nullptr), BN_bin2bn(bytes + 38, 32, nullptr));
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)) : "";
  OPENSSL_free(der);
  return out;
}

// OpenSSL's own SM2 verification, Z included: SM3 under the signer ID.
bool VerifyWithKey(EVP_PKEY* key, const std::string& signdst, const std::string& msg, const std::string& signerId) {
  std::string form = DecodeBase64(signdst);
  // Bytes 0 to 3 and 36 to 37 are fixed, and r and s fill the 32 bytes after each group: 4 + 32 +
  // 2 + 32 = 70.
  if (form.size() != 70 || form.compare(0, 4, "\x30\x44\x1A\x20") != 0 || form.compare(36, 2, "\x1A\x20") != 0)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::string der = SignatureDer(form);
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // The order matters: the ID can be set only once the init call has filled pctx, and before any
  // message is hashed.
  return EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
         EVP_PKEY_CTX_set1_id(pctx, signerId.data(), signerId.size()) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

bool IsNameChar(char c, bool bFirst) {
  const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
  return bLetter || (!bFirst && ((c >= '0' && c <= '9') || c == '.'));
}

}  // namespace

bool SplitJsonp(const std::string& body, std::string& callback, std::string& hex) {
  const size_t nHead = body.find(kHeadTail);
  // An empty callback name is refused, and the size test keeps the head and tail from overlapping.
  // For cb({message:"0A"}); nHead is 2, the digits start at 2 + 11 = 13, and 19 - 13 - 4 leaves 2
  // of them.
  if (nHead == 0 || nHead == std::string::npos || body.size() < nHead + kHeadTail.size() + kTail.size() ||
      body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return false;
  }
  for (size_t i = 0; i < nHead; ++i) {
    if (!IsNameChar(body[i], i == 0)) return false;
  }
  const size_t nHex = nHead + kHeadTail.size();
  const std::string digits = body.substr(nHex, body.size() - nHex - kTail.size());
  // Lower-case digits are refused, but an empty or odd-length run passes.
  if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
  // The outputs are written only here, so a failed split leaves them untouched.
  callback = body.substr(0, nHead);
  hex = digits;
  return true;
}

std::string DecipherJsonp(const std::string& body, bool (*accept)(const std::string& text),
                          const std::string& callback) {
  const std::string kHead = callback + kHeadTail;
  if (body.size() < kHead.size() + kTail.size() || body.compare(0, kHead.size(), kHead) != 0 ||
      body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return std::string();
  }
  const std::string hex = body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
  // The body does not say which key was used, so each is tried in turn and accept picks the first
  // plausible text. An empty result means that the frame did not match or no key fitted.
  for (const std::string& key : MakeChannelKeys()) {
    std::string text = DecipherText(hex, key);
    if (accept(text)) return text;
  }
  return std::string();
}

bool LooksLikeJson(const std::string& text) { return !text.empty() && text[0] == '{'; }

Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  if (!Json::Reader().parse(text, root)) return Json::Value();
  return root;
}

std::string DecodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::string();
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ==" gives n
  // = 3 with pad = 2, leaving the single byte "A".
  size_t pad = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool VerifySm2Signature(const std::string& certDer, const std::string& signdst, const std::string& msg) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())),
                                                   X509_free);
  if (!cert) return false;
  // X509_get_pubkey returns a reference of its own, which has to be freed apart from the
  // certificate.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
  return key && VerifyWithKey(key.get(), signdst, msg, kSignerId);
}

bool VerifySm2SignatureByPoint(const std::string& point, const std::string& signdst, const std::string& msg,
                               const std::string& signerId) {
  // The parameter constructor takes a non-const char pointer, so the group name is copied into an
  // array. The length 0 passed with it means that the string's own length is used.
  char group[] = SN_sm2;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return false;
  // Takes ownership of raw only after fromdata has succeeded.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  return VerifyWithKey(key.get(), signdst, msg, signerId);
}

}  // namespace qal::test
