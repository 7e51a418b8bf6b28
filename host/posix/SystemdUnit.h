// The service's systemd unit. One text, host/posix/qalservice.service.in,
// serves both "/install" (with the path of the running executable) and the
// package (with /usr/bin/qalservice, filled in by CMake).
#pragma once

#include <string>

namespace qal {

// strPath written as the executable of ExecStart=, in double quotes with each
// '%' doubled (systemd reads "%x" as a specifier). Nothing else needs escaping:
// systemd expands no variables in the executable's path. Returns false, with
// strWhy saying so, when systemd would refuse to run a file at that path at all:
// a path that is not absolute, or that holds a quote, an apostrophe, a
// backslash or a control character ("Executable name contains special
// characters", however it is escaped).
[[nodiscard]] bool QuoteExecutablePath(const std::string& strPath, std::string& strQuoted, std::string& strWhy);

// The unit text with strExecStart (already quoted) as its ExecStart= command.
std::string SystemdUnitText(const std::string& strExecStart);

}  // namespace qal
