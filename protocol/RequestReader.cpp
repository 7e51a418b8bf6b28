#include "protocol/RequestReader.h"

#include <json/reader.h>
#include <json/value.h>

#include <stdexcept>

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
      std::string s(begin, end);
      size_t z = s.find('\0');
      if (z != std::string::npos) s.resize(z);
      return s;
    }
    default:
      throw std::runtime_error("Type is not convertible to string");
  }
}

void ReadField(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* member = root.isObject() ? root.find(key, key + std::char_traits<char>::length(key)) : nullptr;
  field = member ? MemberText(*member) : std::string();
}

}  // namespace

bool ReadRequest(CRequestRecord& record, const std::string& text) {
  Json::Value root;
  Json::Reader reader;  // default features: comments allowed, any root value
  if (!reader.parse(text.data(), text.data() + text.size(), root, false)) return false;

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
  return true;
}

}  // namespace qal
