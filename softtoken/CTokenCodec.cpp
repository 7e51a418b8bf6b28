#include "softtoken/CTokenCodec.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>

#include "base/HexDigits.h"

namespace qal {

namespace {

std::string ToHex(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) AppendHexByte(out, p[i], true);
  return out;
}
std::string ToHex(const Bytes& v) { return ToHex(v.data(), v.size()); }
std::string ToHex(const std::string& s) { return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Decoding failures throw std::runtime_error inside this file only; Decode
// turns them into its result.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::runtime_error("bad hexadecimal digit");
}

Bytes FromHex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error("odd hexadecimal length");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(Nibble(text[2 * i]) << 4 | Nibble(text[2 * i + 1]));
  return out;
}

const Json::Value& Member(const Json::Value& obj, const char* name, Json::ValueType type) {
  if (!obj.isObject() || !obj.isMember(name)) throw std::runtime_error(std::string("missing \"") + name + "\"");
  const Json::Value& v = obj[name];
  if (v.type() != type) throw std::runtime_error(std::string("wrong type of \"") + name + "\"");
  return v;
}

Bytes HexMember(const Json::Value& obj, const char* name) {
  return FromHex(Member(obj, name, Json::stringValue).asString());
}
std::string TextMember(const Json::Value& obj, const char* name) {
  Bytes b = HexMember(obj, name);
  return std::string(b.begin(), b.end());
}
uint32_t UIntMember(const Json::Value& obj, const char* name) {
  const Json::Value& v = obj[name];
  if (!v.isUInt()) throw std::runtime_error(std::string("missing or wrong \"") + name + "\"");
  return v.asUInt();
}

Json::Value EncodePin(const CPinRecord& pin) {
  Json::Value v(Json::objectValue);
  v["kdf"] = "pbkdf2-hmac-sha256";
  v["salt"] = ToHex(pin.m_vecSalt);
  v["iterations"] = pin.m_nIterations;
  v["verifier"] = ToHex(pin.m_vecVerifier);
  v["wrappedKey"] = ToHex(pin.m_vecWrappedKey);
  return v;
}

CPinRecord DecodePin(const Json::Value& v) {
  if (Member(v, "kdf", Json::stringValue).asString() != "pbkdf2-hmac-sha256")
    throw std::runtime_error("unknown PIN key derivation");
  CPinRecord pin;
  pin.m_vecSalt = HexMember(v, "salt");
  pin.m_nIterations = UIntMember(v, "iterations");
  pin.m_vecVerifier = HexMember(v, "verifier");
  pin.m_vecWrappedKey = HexMember(v, "wrappedKey");
  if (pin.m_nIterations == 0 || pin.m_vecVerifier.size() != 32) throw std::runtime_error("bad PIN record");
  return pin;
}

Json::Value EncodeContainer(const CContainerRecord& c) {
  Json::Value v(Json::objectValue);
  v["name"] = ToHex(c.m_strName);
  v["certificate"] = ToHex(c.m_vecCertificate);
  v["publicX"] = ToHex(c.m_vecPublicX);
  v["publicY"] = ToHex(c.m_vecPublicY);
  v["sealedKey"] = ToHex(c.m_vecSealedKey);
  return v;
}

CContainerRecord DecodeContainer(const Json::Value& v) {
  CContainerRecord c;
  c.m_strName = TextMember(v, "name");
  c.m_vecCertificate = HexMember(v, "certificate");
  c.m_vecPublicX = HexMember(v, "publicX");
  c.m_vecPublicY = HexMember(v, "publicY");
  c.m_vecSealedKey = HexMember(v, "sealedKey");
  if (c.m_vecPublicX.size() != 32 || c.m_vecPublicY.size() != 32) throw std::runtime_error("bad public key");
  return c;
}

Json::Value EncodeApplication(const CApplicationRecord& a) {
  Json::Value v(Json::objectValue);
  v["name"] = ToHex(a.m_strName);
  v["userPin"] = EncodePin(a.m_userPin);
  v["soPin"] = EncodePin(a.m_soPin);
  v["maxRetries"] = a.m_nMaxRetries;
  v["retriesLeft"] = a.m_nRetriesLeft;
  Json::Value& list = v["containers"] = Json::Value(Json::arrayValue);
  for (const auto& c : a.m_vecContainers) list.append(EncodeContainer(c));
  return v;
}

CApplicationRecord DecodeApplication(const Json::Value& v) {
  CApplicationRecord a;
  a.m_strName = TextMember(v, "name");
  a.m_userPin = DecodePin(Member(v, "userPin", Json::objectValue));
  a.m_soPin = DecodePin(Member(v, "soPin", Json::objectValue));
  a.m_nMaxRetries = UIntMember(v, "maxRetries");
  a.m_nRetriesLeft = UIntMember(v, "retriesLeft");
  if (a.m_nRetriesLeft > a.m_nMaxRetries) throw std::runtime_error("retries left above the maximum");
  for (const auto& c : Member(v, "containers", Json::arrayValue)) a.m_vecContainers.push_back(DecodeContainer(c));
  return a;
}

}  // namespace

std::string CTokenCodec::Encode(const CTokenRecord& token) {
  Json::Value v(Json::objectValue);
  v["format"] = kFormatVersion;
  v["serial"] = ToHex(token.m_strSerial);
  v["manufacturer"] = ToHex(token.m_strManufacturer);
  v["issuer"] = ToHex(token.m_strIssuer);
  v["label"] = ToHex(token.m_strLabel);
  v["present"] = token.m_bPresent;
  Json::Value& list = v["applications"] = Json::Value(Json::arrayValue);
  for (const auto& a : token.m_vecApplications) list.append(EncodeApplication(a));
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  return Json::writeString(builder, v) + "\n";
}

bool CTokenCodec::Decode(const std::string& text, CTokenRecord& token, std::string& strError) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errs;
  try {
    // The reader throws, rather than failing, on nesting deeper than its stack
    // limit: that too is a file this token cannot be read from.
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errs)) {
      strError = "not valid JSON";
      return false;
    }
  } catch (const std::exception&) {
    strError = "not valid JSON (nested too deeply)";
    return false;
  }
  try {
    const Json::Value& format = v.isObject() ? v["format"] : Json::Value();
    if (!format.isInt() || format.asInt() != kFormatVersion) throw std::runtime_error("unknown format version");
    token = CTokenRecord();
    token.m_strSerial = TextMember(v, "serial");
    token.m_strManufacturer = TextMember(v, "manufacturer");
    token.m_strIssuer = TextMember(v, "issuer");
    token.m_strLabel = TextMember(v, "label");
    token.m_bPresent = Member(v, "present", Json::booleanValue).asBool();
    for (const auto& a : Member(v, "applications", Json::arrayValue))
      token.m_vecApplications.push_back(DecodeApplication(a));
    return true;
  } catch (const std::exception& e) {
    strError = e.what();
    return false;
  }
}

}  // namespace qal
