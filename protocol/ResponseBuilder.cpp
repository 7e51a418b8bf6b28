#include "protocol/ResponseBuilder.h"

#include <cstring>

#include "base/HexDigits.h"

namespace qal {
namespace {

// The reply is written in the indented form of jsoncpp's styled writer
// (three spaces a level, " : " between key and value, members sorted by key),
// but with strings kept byte for byte: only the quote, the backslash and
// control bytes are escaped, the latter in upper-case hex. jsoncpp's own
// writers would rewrite bytes of 0x80 and above or use lower-case hex.
constexpr const char* kIndent[] = {"", "   ", "      ", "         "};

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void AppendQuoted(std::string& out, const char* s, size_t len) {
  out.push_back('"');
  for (size_t i = 0; i < len; ++i) {
    // A run of bytes that stand as they are goes in with one append.
    size_t nPlain = i;
    while (nPlain < len && !NeedsEscape(static_cast<unsigned char>(s[nPlain]))) ++nPlain;
    out.append(s + i, nPlain - i);
    i = nPlain;
    if (i == len) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:  // the other control bytes
        out.append("\\u00");
        AppendHexByte(out, c);
    }
  }
  out.push_back('"');
}

// One "key" : "value" member at the given level; a comma first when it is not the first.
void AppendMember(std::string& out, int level, bool& first, const char* key, const char* value, size_t len) {
  out.append(first ? "\n" : ",\n");
  first = false;
  out.append(kIndent[level]);
  AppendQuoted(out, key, std::strlen(key));
  out.append(" : ");
  AppendQuoted(out, value, len);
}

void AppendMember(std::string& out, int level, bool& first, const char* key, const std::string& value) {
  AppendMember(out, level, first, key, value.data(), value.size());
}

void AppendDevices(std::string& out, bool& first, const std::vector<CDeviceEntry>& devices) {
  out.append(first ? "\n" : ",\n");
  first = false;
  out.append(kIndent[1]);
  out.append("\"devices\" : ");
  if (devices.empty()) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < devices.size(); ++i) {
    const CDeviceEntry& d = devices[i];
    out.append(i == 0 ? "\n" : ",\n");
    out.append(kIndent[2]).push_back('{');
    bool firstField = true;
    AppendMember(out, 3, firstField, "issuer", d.issuer);
    AppendMember(out, 3, firstField, "label", d.label);
    AppendMember(out, 3, firstField, "manufacturer", d.manufacturer);
    AppendMember(out, 3, firstField, "serialnumber", d.serialnumber);
    out.append("\n").append(kIndent[2]).push_back('}');
  }
  out.append("\n").append(kIndent[1]).push_back(']');
}

}  // namespace

std::string BuildResponse(const CRequestRecord& record, unsigned nMembers) {
  std::string out;
  out.reserve(96 + record.cerdata.size() + record.signdst.size() + record.devices.size() * 256);
  out.push_back('{');
  bool first = true;
  // Members in ascending byte order of their keys.
  AppendMember(out, 1, first, "VER", "vudo2017", 8);
  if (nMembers & kReplyCerdata) AppendMember(out, 1, first, "cerdata", record.cerdata);
  if (nMembers & kReplyDevices) AppendDevices(out, first, record.devices);
  AppendMember(out, 1, first, "errcode", record.errcode);
  if (nMembers & kReplyPinrtry) AppendMember(out, 1, first, "pinrtry", record.pinrtry);
  if (nMembers & kReplySigndst) AppendMember(out, 1, first, "signdst", record.signdst);
  out.append("\n}\n");
  return out;
}

}  // namespace qal
