// Fuzz target: the origin check's readers of untrusted header text. The input
// is used as an Origin header, a Referer URL, a Host header and a value of
// [security] origins. Properties: nothing crashes; an origin that parses is
// allowed by a list made of its own text; "*" allows anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/CHostList.h"
#include "http/COriginList.h"
#include "http/Origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> skipped;
  const qal::COriginList list = qal::COriginList::Parse(text, &skipped);
  (void)list.Allows(text);
  (void)qal::COriginList::Default().Allows(qal::OriginOfUrl(text));
  if (!qal::COriginList::Parse("*").Allows(text)) __builtin_trap();

  if (qal::ParseOrigin(text) && text.find_first_of(" \t,") == std::string::npos &&
      !qal::COriginList::Parse(text).Allows(text)) {
    __builtin_trap();
  }

  (void)qal::CHostList(text).Allows(text.c_str());
  (void)qal::CHostList("127.0.0.1").Allows(text.c_str());
  return 0;
}
