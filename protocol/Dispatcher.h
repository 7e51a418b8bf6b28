// The command dispatcher: turns the "data" text of one "/cer" request into
// the plaintext of its reply.
#pragma once

#include <string>

#include "platform/IClock.h"
#include "protocol/RequestRecord.h"

namespace qal {

// Deciphers data (current or previous window), reads the command, lets a
// non-empty "calback" member replace callback, and runs the command that
// "funname" names (letter case ignored). Fixed replies: "unknown stream" for
// empty or undecipherable data, "unknown command" for anything not a command,
// the fixed customstr text for "customstr". Never returns an empty text.
// Catches nothing: an exception from reading or running the command leaves it.
std::string DispatchRequest(const std::string& data, std::string& callback,
                            const IClock& clock = SystemClock());

// Deciphers data (current or previous window) and reads the command into
// record, running nothing. False, with the record left as it was, when data
// is empty or does not decipher to a text that begins with "{" (the reply is
// then "unknown stream"). Throws like ReadRequest.
bool ReadCommand(const std::string& data, CRequestRecord& record, const IClock& clock = SystemClock());

// The fixed reply of "customstr": 6,672 lower-case hexadecimal digits.
const std::string& CustomStrText();

}  // namespace qal
