// qal-cer-count: runs one kind of "/cer" request N times in this process,
// through HandleCer (the route handler: dispatcher, cipher, JSONP line) with
// a fixed clock, so that a run under callgrind counts the instructions of the
// request path without sockets or threads.
//
//   qal-cer-count customstr|undecipherable|usbkey N
//
// For "usbkey" it copies the software token library beside this program into
// the folder qal-cer-count.scratch there under the three vendor names, with
// one token in the SKF_APP store (the others stay empty), and removes it at
// the end. Every reply is checked; exit code 1 on the first wrong one.
// scripts/bench.sh runs it under callgrind for two values of N and prints the
// difference per request, which leaves out start-up.
#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <event2/http.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/CTokenFolder.h"
#include "common/ChannelCipher.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "http/CerHandler.h"
#include "operations/KeyCommands.h"
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "protocol/CustomStr.h"

namespace {

class CFixedClock : public qal::IClock {
 public:
  qal::CLocalTime Now() const override { return {2026, 12, 22, 17, 35, 0}; }
};
const char kKey[] = "12221730";

struct SKind {
  const char* szName;
  std::string strData;      // the "data" parameter
  std::string strExpected;  // the deciphered reply, or a part of it for usbkey
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  const SKind kinds[] = {
      {"customstr", qal::EncipherText(R"({"funname":"customstr"})", kKey), qal::CustomStrText()},
      {"undecipherable", "0123456789ABCDEF", "unknown stream"},
      {"usbkey", qal::EncipherText(R"({"funname":"usbkey"})", kKey), "\"serialnumber\" : \"COUNT-1\""},
  };
  const SKind* kind = nullptr;
  for (const SKind& k : kinds) {
    if (argc == 3 && std::strcmp(argv[1], k.szName) == 0) kind = &k;
  }
  if (kind == nullptr || count <= 0) {
    std::fprintf(stderr, "usage: qal-cer-count customstr|undecipherable|usbkey N\n");
    return 2;
  }
  // A fixed folder beside the program rather than a random one, so that path
  // lengths and comparisons, and with them the count, repeat from run to run.
  std::unique_ptr<qal::bench::CTokenFolder> tokens;
  if (std::strcmp(kind->szName, "usbkey") == 0) {
    tokens = std::make_unique<qal::bench::CTokenFolder>(qal::bench::ProgramFolder() + "/qal-cer-count.scratch",
                                                        "COUNT-1", "11112222");
    if (!tokens->Ok()) {
      std::fprintf(stderr, "qal-cer-count: the software token could not be set up\n");
      return 1;
    }
  }
  auto pEnv = std::make_shared<qal::CDeviceEnv>(tokens ? tokens->Config() : qal::CDeviceConfig(),
                                                qal::SystemLibraryLoader(), qal::GetExecutableFolder());
  CFixedClock clock;
  const qal::CCommandTable commands = qal::KeyCommands(pEnv);
  evkeyvalq query;
  query.tqh_first = nullptr;  // an empty list, as TAILQ_INIT makes it
  query.tqh_last = &query.tqh_first;
  evhttp_add_header(&query, "data", kind->strData.c_str());
  evbuffer* body = evbuffer_new();
  int wrong = 0;
  const std::string head = "callback({message:\"";
  // Under the fixed clock every reply is the same line: the first is
  // deciphered and judged, the others are compared with it byte for byte, so
  // that the count is the handler's work and not the checking's.
  std::string first;
  for (int i = 0; i < count && wrong == 0; ++i) {
    qal::HandleCer(query, body, commands, clock);
    std::string line(evbuffer_get_length(body), '\0');
    evbuffer_remove(body, line.data(), line.size());
    if (i == 0) {
      first = line;
      std::string hex = line.size() > head.size() + 4 ? line.substr(head.size(), line.size() - head.size() - 4) : "";
      wrong += qal::DecipherText(hex, kKey).find(kind->strExpected) == std::string::npos;
    } else {
      wrong += line != first;
    }
  }
  evbuffer_free(body);
  evhttp_clear_headers(&query);
  std::printf("%s: %d request(s), %d wrong\n", kind->szName, count, wrong);
  return wrong == 0 ? 0 : 1;
}
