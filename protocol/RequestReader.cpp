#include "protocol/RequestReader.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <stdexcept>

#include "platform/WipeMemory.h"

namespace qal {
namespace {

// A member's value as text, the way the command's members are read: strings
// up to their first zero byte, null as "", booleans as words; any other type
// cannot be a command field and ends the request.
std::string MemberText(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return v.asBool() ? "true" : "false";
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      v.getString(&begin, &end);
      const char* zero = std::char_traits<char>::find(begin, static_cast<size_t>(end - begin), '\0');
      return std::string(begin, zero != nullptr ? zero : end);
    }
    default:
      throw std::runtime_error("Type is not convertible to string");
  }
}

void ReadField(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* member = root.isObject() ? root.find(key, key + std::char_traits<char>::length(key)) : nullptr;
  field = member ? MemberText(*member) : std::string();
}

void ReadFields(const Json::Value& root, CRequestRecord& record) {
  ReadField(root, "funname", record.funname);
  ReadField(root, "devname", record.devname);
  ReadField(root, "pincode", record.pincode);
  ReadField(root, "signdst", record.signdst);
  ReadField(root, "signsrc", record.signsrc);
  ReadField(root, "errcode", record.errcode);
  ReadField(root, "cerdata", record.cerdata);
  ReadField(root, "pinrtry", record.pinrtry);
  ReadField(root, "sserial", record.sserial);
  ReadField(root, "manufac", record.manufac);
  ReadField(root, "calback", record.calback);
}

// Clears every string value of v where the parser keeps it (a PIN among
// them) before v frees it: the library frees its strings as they are.
void WipeStrings(Json::Value& v) {
  if (v.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (v.getString(&begin, &end)) WipeMemory(const_cast<char*>(begin), static_cast<size_t>(end - begin));
  } else if (v.isArray() || v.isObject()) {
    for (Json::Value& member : v) WipeStrings(member);
  }
}

// Parses text and reads the fields; the parser's own temporaries (the
// decoded strings among them) live in this call's stack frames.
[[gnu::noinline]] bool ParseInto(CRequestRecord& record, const std::string& text) {
  Json::Value root;
  Json::Reader reader;  // default features: comments allowed, any root value
  const bool bParsed = reader.parse(text.data(), text.data() + text.size(), root, false);
  try {
    if (bParsed) ReadFields(root, record);
  } catch (...) {
    WipeStrings(root);
    throw;
  }
  WipeStrings(root);
  return bParsed;
}

// How much stack ParseInto's frames may have used for text: the parser takes
// about 3.5 KB for a flat command and about half a KB more for each level of
// nesting ('{' or '['), so twice that, up to a bound that leaves any thread's
// stack room (a text nested deeper than about 240 levels is no command).
constexpr size_t kWipeBase = 8 * 1024;
constexpr size_t kWipePerLevel = 1024;
constexpr size_t kMaxWipe = 256 * 1024;

size_t ParserStackBound(const std::string& text) {
  const auto nOpenings = std::count_if(text.begin(), text.end(), [](char c) { return c == '{' || c == '['; });
  const size_t nLevels = static_cast<size_t>(nOpenings);
  return nLevels >= (kMaxWipe - kWipeBase) / kWipePerLevel ? kMaxWipe : kWipeBase + nLevels * kWipePerLevel;
}

// Clears nBytes of the stack below the caller, where ParseInto's frames were:
// short strings the parser decoded stay there otherwise, unused but readable.
[[gnu::noinline]] void WipeStackBelow(size_t nBytes) {
  void* pStack = __builtin_alloca(nBytes);  // one block, freed when this returns
  WipeMemory(pStack, nBytes);
}

}  // namespace

bool ReadRequest(CRequestRecord& record, const std::string& text) {
  struct CStackWipe {
    size_t nBytes;
    ~CStackWipe() { WipeStackBelow(nBytes); }
  } wipe{ParserStackBound(text)};
  return ParseInto(record, text);
}

}  // namespace qal
