// Fuzz target: a deciphered command through the JSON reader and, when it
// reads, through the reply writer. Input: the command text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "protocol/RequestReader.h"
#include "protocol/ResponseBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qal::CRequestRecord record;
  try {
    if (!qal::ReadRequest(record, text)) return 0;
  } catch (const std::exception&) {
    // A member that is no text, or nesting beyond the JSON reader's depth
    // limit: the "/cer" handler answers "catch an exception".
    return 0;
  }
  // Every member a reply can carry.
  std::string reply =
      qal::BuildResponse(record, qal::kReplyCerdata | qal::kReplyDevices | qal::kReplyPinrtry | qal::kReplySigndst);
  if (reply.size() < 4 || reply.front() != '{' || reply.compare(reply.size() - 2, 2, "}\n") != 0)
    __builtin_trap();
  return 0;
}
