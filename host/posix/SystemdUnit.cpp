/*
 * Turns an executable's path into a unit's text in two steps: the path is checked and quoted
 * first, because the second step inserts its argument as it stands.
 */
#include "host/posix/SystemdUnit.h"

#include "host/posix/SystemdUnitTemplate.h"

namespace qal {

bool QuoteExecutablePath(const std::string& strPath, std::string& strQuoted, std::string& strWhy) {
  if (strPath.empty() || strPath.front() != '/') {
    strWhy = "the executable's path is not absolute: \"" + strPath + "\"";
    return false;
  }
  std::string quoted = "\"";
  for (char c : strPath) {
    // Unsigned, since a UTF-8 byte such as 0xC3 is negative in a signed char and would count as
    // below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'' || c == '\\' || u < 0x20 || u == 0x7f) {
      strWhy = "systemd does not run an executable whose path holds a quote, an apostrophe, a backslash "
               "or a control character; move qalservice to a plainer folder";
      return false;
    }
    // /opt/a%b becomes "/opt/a%%b".
    if (c == '%') quoted += '%';
    quoted += c;
  }
  strQuoted = quoted + "\"";
  return true;
}

std::string SystemdUnitText(const std::string& strExecStart) {
  static const std::string kPlaceholder = "@QAL_EXEC_START@";
  std::string text = kSystemdUnitTemplate;
  size_t pos = text.find(kPlaceholder);
  // Fills the first placeholder only; a template without one comes back unchanged.
  if (pos != std::string::npos) text.replace(pos, kPlaceholder.size(), strExecStart);
  return text;
}

}  // namespace qal
