// Judging the service's replies the way a page would: the JSONP line, the
// channel cipher under the current or previous window's key, the JSON reply;
// and OpenSSL as the independent judge of a "getsig" signature.
#pragma once

#include <json/value.h>

#include <string>

namespace qal::test {

// Splits a body `<callback>({message:"<hex>"});` (the callback a script
// name, the hex text upper-case digits) into its two parts; false when the
// body is not such a line.
bool SplitJsonp(const std::string& body, std::string& callback, std::string& hex);

// The deciphered message of a body `<callback>({message:"<hex>"});`, under the
// first of the current and the previous window's keys for which accept holds;
// empty when the body is not such a line or no key gives an accepted text.
std::string DecipherJsonp(const std::string& body, bool (*accept)(const std::string& text),
                          const std::string& callback = "callback");

// True for a deciphered text that looks like a JSON object.
bool LooksLikeJson(const std::string& text);

// The parsed object of text; null when it does not parse.
Json::Value ParseJson(const std::string& text);

// Base64 (as in "cerdata" and "signdst") to bytes; empty when it does not decode.
std::string DecodeBase64(const std::string& text);

// True when signdst (base64 of 30 44 1A 20 r 1A 20 s) is an SM2 signature of
// msg under the key of the DER certificate and the default signer ID.
bool VerifySm2Signature(const std::string& certDer, const std::string& signdst, const std::string& msg);

// The same against a public point (04 || X || Y) and any signer ID.
bool VerifySm2SignatureByPoint(const std::string& point, const std::string& signdst, const std::string& msg,
                               const std::string& signerId = "1234567812345678");

}  // namespace qal::test
