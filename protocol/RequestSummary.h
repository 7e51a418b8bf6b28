// What one "/cer" request asked for and how it ended, in words fit for a log
// line: never the PIN, the data, the text to sign or a signature.
#pragma once

#include <string>

namespace qal {

struct CRequestSummary {
  std::string strCommand;  // the command's "funname" as sent; empty when it could not be read
  std::string strSerial;   // its "sserial" as sent; empty when it names none
  // The key command's errcode ("0", "0x0a000024", ...), or what the reply
  // says instead: "unknown stream", "unknown command", "catch an exception",
  // "fixed reply", "origin not allowed".
  std::string strResult;
};

}  // namespace qal
