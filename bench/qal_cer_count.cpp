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
// the end. Every reply is checked; exit code 1 on the
// first wrong one. scripts/bench.sh runs it under callgrind for two values of
// N and prints the difference per request, which leaves out start-up.
#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <event2/http.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ChannelCipher.h"
#include "device/DeviceConfig.h"
#include "http/CerHandler.h"
#include "protocol/Dispatcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class CFixedClock : public qal::IClock {
 public:
  qal::CLocalTime Now() const override { return {2026, 12, 22, 17, 35, 0}; }
};
const char kKey[] = "12221730";

bool RunTokenInit(const std::string& store) {
  std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string() + "/qal-softtoken";
  std::vector<std::string> args = {exe, "--store", store, "init", "--serial", "COUNT-1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  bool bOk = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
             waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return bOk;
}

// The scratch folder with the token library under the vendor names; empty on failure.
std::string SetUpToken() {
  // A fixed folder beside the program rather than a random one, so that path
  // lengths and comparisons, and with them the count, repeat from run to run.
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string dir = (bin / "qal-cer-count.scratch").string();
  const fs::path lib = bin / "libqalsofttoken.so";
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!fs::create_directory(dir, ec)) return std::string();
  qal::CDeviceConfig config;
  config.strSkfAppFile = dir + "/SKF_APP.so";
  config.strSmartCtcApiHidFile = dir + "/SmartCTCAPIHID.so";
  config.strMrvcaCspFile = dir + "/MRVCACsp11_3000GM.so";
  for (const std::string* p : {&config.strSkfAppFile, &config.strSmartCtcApiHidFile, &config.strMrvcaCspFile}) {
    fs::copy_file(lib, *p, ec);
  }
  if (ec || !RunTokenInit(dir + "/SKF_APP.tokens")) return std::string();
  sleep(3);  // the token library reads files changed within the last two seconds anew every time
  qal::SetDeviceConfig(config);
  return dir;
}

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
  std::string dir;
  if (std::strcmp(kind->szName, "usbkey") == 0 && (dir = SetUpToken()).empty()) {
    std::fprintf(stderr, "qal-cer-count: the software token could not be set up\n");
    return 1;
  }
  CFixedClock clock;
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
    qal::HandleCer(query, body, clock);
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
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
  std::printf("%s: %d request(s), %d wrong\n", kind->szName, count, wrong);
  return wrong == 0 ? 0 : 1;
}
