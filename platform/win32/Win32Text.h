// Texts between the project and the wide (UTF-16) Win32 calls. The project's
// paths and messages are UTF-8 byte strings; Windows takes and gives UTF-16.
#pragma once

#include <string>
#include <vector>

namespace qal {

// strUtf8 in UTF-16; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(const std::string& strUtf8);

// strWide in UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& strWide);

// The system's message for a GetLastError code, in UTF-8 without the trailing
// line break, followed by the code: "Access is denied. (error 5)".
std::string SystemErrorText(unsigned long dwError);

// The command line of CreateProcessW for strExe and its arguments, each quoted
// where it must be, so that the program's CommandLineToArgvW (or its C
// runtime) reads back exactly these texts.
std::wstring CommandLineOf(const std::string& strExe, const std::vector<std::string>& vecArgs);

}  // namespace qal
