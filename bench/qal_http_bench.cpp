// qal-bench: requests per second and latency of the local HTTP server, driven
// from another process over loopback with many concurrent connections.
//
//   qal-bench [--port N] [--connections C] [--requests R] [--sig-requests S]
//             [--memory-requests M]
//
// Without --port it makes a scratch folder with the software token library
// copied under the three vendor names and one token in the SKF_APP store,
// starts a CWebServer on 127.0.0.1 (port 0) over those libraries in a child
// process and stops it at the end. Each row of the table is one kind of
// request, sent R times over C concurrent connections ("getsig": S times over
// at most 8) (one request per connection, as the server closes each after its reply).
// Latency runs from connect to the server's close. Every reply is checked;
// any failure is counted, printed and makes the exit code 1.
//
// With the child server it also runs the SKF calls of one "getsig" directly
// on the token library in this process, S times, and prints the ratio of the
// time per request through the server to the time of the direct calls; then
// the server's VmRSS before and after M "GET /" requests, and its VmHWM.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <spawn.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ChannelCipher.h"
#include "device/DeviceConfig.h"
#include "device/SkfApi.h"
#include "http/CWebServer.h"
#include "protocol/Dispatcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

struct SOptions {
  int nPort = 0;  // 0: start a server in a child process
  int nConnections = 64;
  int nRequests = 3000;
  int nSigRequests = 200;
  int nMemoryRequests = 100000;
};

const int kSigConnections = 8;
const char kSerial[] = "BENCH-1";
const char kPin[] = "11112222";
const char* const kVendors[] = {"SKF_APP", "SmartCTCAPIHID", "MRVCACsp11_3000GM"};

// One kind of request: what is sent and how its reply body is judged.
struct SBenchRow {
  std::string strName;
  std::function<std::string()> fnRequest;
  std::function<bool(const std::string& body)> fnCheck;
  bool bSig = false;  // sent --sig-requests times
};

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// True when body is the JSONP line whose message, enciphered under the current
// or (across a window edge during the run) the previous window's key, is
// accepted by fnAccept.
bool IsJsonpReply(const std::string& body, const std::function<bool(const std::string&)>& fnAccept) {
  static const std::string kHead = "callback({message:\"";
  static const std::string kTail = "\"});";
  if (body.size() < kHead.size() + kTail.size() || body.compare(0, kHead.size(), kHead) != 0 ||
      body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return false;
  }
  const std::string hex = body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
  for (const std::string& key : qal::MakeChannelKeys()) {
    if (fnAccept(qal::DecipherText(hex, key))) return true;
  }
  return false;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A "/cer" row: command is enciphered when the row runs, under the current window's key.
SBenchRow CerRow(const std::string& name, const std::string& command,
                 std::function<bool(const std::string&)> fnAccept) {
  return {name,
          [command] { return GetRequest("/cer?data=" + qal::EncipherText(command, qal::MakeChannelKeys()[0])); },
          [fnAccept](const std::string& body) { return IsJsonpReply(body, fnAccept); }};
}

// The table. A new kind of request is one more row here; the key rows need
// the child server over the software token.
std::vector<SBenchRow> BenchRows(bool bWithToken) {
  auto is = [](std::string expected) { return [expected](const std::string& text) { return text == expected; }; };
  std::vector<SBenchRow> rows = {
      {"GET /", [] { return GetRequest("/"); }, [](const std::string& body) { return body.empty(); }},
      CerRow("/cer customstr", R"({"funname":"customstr"})", is(qal::CustomStrText())),
      {"/cer undecipherable data", [] { return GetRequest("/cer?data=0123456789ABCDEF"); },
       [is](const std::string& body) { return IsJsonpReply(body, is("unknown stream")); }},
  };
  if (!bWithToken) return rows;
  rows.push_back(CerRow("/cer usbkey", R"({"funname":"usbkey"})", [](const std::string& text) {
    return Contains(text, "\"errcode\" : \"0\"") && Contains(text, std::string("\"serialnumber\" : \"") + kSerial);
  }));
  SBenchRow sig = CerRow(
      "/cer getsig", std::string(R"({"funname":"getsig","manufac":"HSIC","sserial":")") + kSerial +
                         R"(","pincode":")" + kPin + R"(","signsrc":"bench text to sign"})",
      [](const std::string& text) { return Contains(text, "\"errcode\" : \"0\"") && Contains(text, "\"signdst\""); });
  sig.bSig = true;
  rows.push_back(sig);
  return rows;
}

// Sends one request on a fresh connection and reads until the server closes.
// False on any socket failure or a reply that is not 200 "OK"; body gets the body.
bool Exchange(int port, const std::string& request, std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buf[16384];
  for (ssize_t n; bOk && (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
    if (n < 0) bOk = false;
    else reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t headEnd = reply.find("\r\n\r\n");
  if (!bOk || reply.compare(0, 15, "HTTP/1.1 200 OK") != 0 || headEnd == std::string::npos) return false;
  body = reply.substr(headEnd + 4);
  return true;
}

struct SRowResult {
  int nRequests = 0;
  int nFailures = 0;
  double dSeconds = 0;
  std::vector<double> vecLatencyMs;
};

SRowResult RunRow(const SBenchRow& row, const SOptions& options) {
  const std::string request = row.fnRequest();
  const int count = row.bSig ? options.nSigRequests : options.nRequests;
  std::atomic<int> nextTicket{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  SRowResult result;
  result.nRequests = count;
  auto worker = [&] {
    std::vector<double> latencies;
    std::string body;
    while (nextTicket.fetch_add(1) < count) {
      auto start = Clock::now();
      bool bOk = Exchange(options.nPort, request, body);
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!bOk || !row.fnCheck(body)) failures.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(mutex);
    result.vecLatencyMs.insert(result.vecLatencyMs.end(), latencies.begin(), latencies.end());
  };
  auto start = Clock::now();
  std::vector<std::thread> threads;
  // A signature costs tens of milliseconds and the server serves one request
  // at a time: a few connections keep it busy, where 64 would only queue.
  const int connections = row.bSig ? std::min(options.nConnections, kSigConnections) : options.nConnections;
  for (int i = 0; i < connections; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.nFailures = failures.load();
  std::sort(result.vecLatencyMs.begin(), result.vecLatencyMs.end());
  return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[index];
}

// The folder of this executable: the software token and its command are built beside it.
std::string BinFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// The token library under the three vendor names in a scratch folder, one
// token in the SKF_APP store and empty stores for the others.
class CTokenFolder {
 public:
  CTokenFolder() {
    char tmpl[] = "/tmp/qal-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    m_strPath = tmpl;
    std::error_code ec;
    for (const char* vendor : kVendors) fs::copy_file(BinFolder() + "/libqalsofttoken.so", Lib(vendor), ec);
    if (ec || !RunTokenCommand({"--store", m_strPath + "/SKF_APP.tokens", "init", "--serial", kSerial, "--pin", kPin})) {
      m_strPath.clear();
    }
    sleep(3);  // the token library reads files changed within the last two seconds anew every time
  }
  ~CTokenFolder() {
    std::error_code ec;
    if (!m_strPath.empty()) fs::remove_all(m_strPath, ec);
  }
  bool Ok() const { return !m_strPath.empty(); }
  std::string Lib(const std::string& vendor) const { return m_strPath + "/" + vendor + ".so"; }
  qal::CDeviceConfig Config() const {
    qal::CDeviceConfig config;
    config.strSkfAppFile = Lib("SKF_APP");
    config.strSmartCtcApiHidFile = Lib("SmartCTCAPIHID");
    config.strMrvcaCspFile = Lib("MRVCACsp11_3000GM");
    return config;
  }

 private:
  static bool RunTokenCommand(std::vector<std::string> args) {
    std::string exe = BinFolder() + "/qal-softtoken";
    std::vector<char*> argv = {exe.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = 0;
    bool bOk = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
               waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return bOk;
  }

  std::string m_strPath;
};

// The SKF calls of one "getsig", made directly on the token library: what the
// device layer does for a request, without the HTTP, cipher and JSON around it.
class CDirectSigner {
 public:
  explicit CDirectSigner(const std::string& libPath) : m_pModule(dlopen(libPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  bool Ok() const { return m_pModule != nullptr; }
  // One whole sequence: enumerate, connect by serial, open, verify the PIN, sign, close.
  bool SignOnce(const std::string& text) const;

 private:
  template <class T>
  T Fn(const char* name) const {
    return reinterpret_cast<T>(dlsym(m_pModule, name));
  }
  void* m_pModule;
};

bool CDirectSigner::SignOnce(const std::string& text) const {
  ULONG size = 0;
  if (Fn<PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, nullptr, &size) != SAR_OK || size == 0) return false;
  std::vector<char> names(size);
  if (Fn<PFN_SKF_EnumDev>("SKF_EnumDev")(TRUE, names.data(), &size) != SAR_OK) return false;
  DEVHANDLE hDev = nullptr;
  DEVINFO info{};
  if (Fn<PFN_SKF_ConnectDev>("SKF_ConnectDev")(names.data(), &hDev) != SAR_OK) return false;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCon = nullptr;
  char app[] = "moranvel", con[] = "LAB_USERCERT", pin[16], id[] = "1234567812345678";
  std::snprintf(pin, sizeof pin, "%s", kPin);
  ECCPUBLICKEYBLOB pub{};
  ULONG pubLen = sizeof pub, retries = 0, digestLen = 32;
  HANDLE hHash = nullptr;
  BYTE digest[32];
  ECCSIGNATUREBLOB sig{};
  bool bOk = Fn<PFN_SKF_GetDevInfo>("SKF_GetDevInfo")(hDev, &info) == SAR_OK &&
             std::strcmp(info.SerialNumber, kSerial) == 0 &&
             Fn<PFN_SKF_OpenApplication>("SKF_OpenApplication")(hDev, app, &hApp) == SAR_OK &&
             Fn<PFN_SKF_OpenContainer>("SKF_OpenContainer")(hApp, con, &hCon) == SAR_OK &&
             Fn<PFN_SKF_VerifyPIN>("SKF_VerifyPIN")(hApp, USER_TYPE, pin, &retries) == SAR_OK &&
             Fn<PFN_SKF_ExportPublicKey>("SKF_ExportPublicKey")(hCon, TRUE, reinterpret_cast<BYTE*>(&pub), &pubLen) == SAR_OK &&
             Fn<PFN_SKF_DigestInit>("SKF_DigestInit")(hDev, SGD_SM3, &pub, reinterpret_cast<unsigned char*>(id), 16, &hHash) == SAR_OK &&
             Fn<PFN_SKF_Digest>("SKF_Digest")(hHash, reinterpret_cast<BYTE*>(const_cast<char*>(text.data())),
                                              static_cast<ULONG>(text.size()), digest, &digestLen) == SAR_OK &&
             Fn<PFN_SKF_ECCSignData>("SKF_ECCSignData")(hCon, digest, digestLen, &sig) == SAR_OK;
  if (hCon != nullptr) Fn<PFN_SKF_CloseContainer>("SKF_CloseContainer")(hCon);
  if (hApp != nullptr) Fn<PFN_SKF_CloseApplication>("SKF_CloseApplication")(hApp);
  Fn<PFN_SKF_DisConnectDev>("SKF_DisConnectDev")(hDev);
  return bOk;
}

// The direct calls, one after another as the server serves its requests.
SRowResult RunDirectRow(const CDirectSigner& signer, int count) {
  SRowResult result;
  result.nRequests = count;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto t = Clock::now();
    if (!signer.SignOnce("bench text to sign")) ++result.nFailures;
    result.vecLatencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(result.vecLatencyMs.begin(), result.vecLatencyMs.end());
  return result;
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The child: serves until the parent closes its end of the pipe.
[[noreturn]] void ServeInChild(int portPipe, int stopPipe, const CTokenFolder* tokens) {
  if (tokens != nullptr) qal::SetDeviceConfig(tokens->Config());
  qal::CWebServer server("127.0.0.1", 0);
  int port = server.Start() && server.IsRunning() ? server.GetBoundPort() : 0;
  (void)!write(portPipe, &port, sizeof port);
  close(portPipe);
  char c;
  while (read(stopPipe, &c, 1) > 0) {
  }
  server.Stop();
  _exit(0);
}

bool ParseOptions(int argc, char** argv, SOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (std::strcmp(argv[i], "--port") == 0) options.nPort = value;
    else if (std::strcmp(argv[i], "--connections") == 0) options.nConnections = value;
    else if (std::strcmp(argv[i], "--requests") == 0) options.nRequests = value;
    else if (std::strcmp(argv[i], "--sig-requests") == 0) options.nSigRequests = value;
    else if (std::strcmp(argv[i], "--memory-requests") == 0) options.nMemoryRequests = value;
    else return false;
  }
  return argc % 2 == 1;
}

// Starts the server child; returns its pid and sets the port and the pipe that stops it.
pid_t StartServerChild(SOptions& options, int& stopFd, const CTokenFolder* tokens) {
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    ServeInChild(portPipe[1], stopPipe[0], tokens);
  }
  close(portPipe[1]);
  close(stopPipe[0]);
  stopFd = stopPipe[1];
  if (pid < 0 || read(portPipe[0], &options.nPort, sizeof options.nPort) != sizeof options.nPort) {
    options.nPort = 0;
  }
  close(portPipe[0]);
  return pid;
}

void PrintRow(const std::string& name, const SRowResult& r) {
  std::printf("%-28s %9d %9d %10.0f %9.2f %9.2f\n", name.c_str(), r.nRequests, r.nFailures,
              r.nRequests / r.dSeconds, Percentile(r.vecLatencyMs, 0.50), Percentile(r.vecLatencyMs, 0.99));
  std::fflush(stdout);
}

// The rows of the table; returns the failures. sigThroughput gets the service's "getsig" rate.
int RunTable(const SOptions& options, bool bWithToken, double& sigThroughput) {
  std::printf("%-28s %9s %9s %10s %9s %9s\n", "request", "requests", "failures", "req/s", "p50 ms", "p99 ms");
  int failures = 0;
  for (const SBenchRow& row : BenchRows(bWithToken)) {
    SRowResult r = RunRow(row, options);
    failures += r.nFailures;
    if (row.bSig) sigThroughput = r.nRequests / r.dSeconds;
    PrintRow(row.strName, r);
  }
  return failures;
}

// The direct SKF calls beside the service's "getsig", as a ratio of time per request.
int RunDirectComparison(const SOptions& options, const CTokenFolder& tokens, double sigThroughput) {
  CDirectSigner signer(tokens.Lib("SKF_APP"));
  if (!signer.Ok()) {
    std::printf("getsig direct SKF calls: the library did not load\n");
    return 1;
  }
  SRowResult r = RunDirectRow(signer, options.nSigRequests);
  PrintRow("getsig direct SKF calls", r);
  const double direct = r.nRequests / r.dSeconds;
  std::printf("\ngetsig: time per request through the service / direct SKF calls = %.3fx\n",
              sigThroughput > 0 ? direct / sigThroughput : 0.0);
  return r.nFailures;
}

// The server's resident memory before and after many "GET /" requests.
int RunMemory(const SOptions& options, pid_t child) {
  SOptions many = options;
  many.nRequests = options.nMemoryRequests;
  SBenchRow root = BenchRows(false)[0];
  const long before = StatusKb(child, "VmRSS");
  SRowResult r = RunRow(root, many);
  const long after = StatusKb(child, "VmRSS");
  std::printf("\nserver memory: VmRSS %ld kB before and %ld kB after %d \"GET /\" requests (%d failed); VmHWM %ld kB\n",
              before, after, r.nRequests, r.nFailures, StatusKb(child, "VmHWM"));
  return r.nFailures;
}

}  // namespace

int main(int argc, char** argv) {
  SOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: qal-bench [--port N] [--connections C] [--requests R] [--sig-requests S] "
                 "[--memory-requests M]\n");
    return 2;
  }
  pid_t child = -1;
  int stopFd = -1;
  std::unique_ptr<CTokenFolder> tokens;
  if (options.nPort == 0) {
    tokens = std::make_unique<CTokenFolder>();
    if (!tokens->Ok()) {
      std::fprintf(stderr, "qal-bench: the software token could not be set up beside %s\n", BinFolder().c_str());
      return 1;
    }
    child = StartServerChild(options, stopFd, tokens.get());
    if (options.nPort == 0) {
      std::fprintf(stderr, "qal-bench: the server did not start\n");
      return 1;
    }
  }
  std::printf("qal-bench: %d connections, %d requests per row (getsig: %d over %d connections), server on "
              "127.0.0.1:%d (%s)\n\n",
              options.nConnections, options.nRequests, options.nSigRequests,
              std::min(options.nConnections, kSigConnections), options.nPort,
              child > 0 ? "child process, one software token" : "given port");
  double sigThroughput = 0;
  int failures = RunTable(options, child > 0, sigThroughput);
  if (child > 0) {
    failures += RunDirectComparison(options, *tokens, sigThroughput);
    failures += RunMemory(options, child);
    close(stopFd);
    waitpid(child, nullptr, 0);
  }
  std::printf("\n%s: %d failed request(s)\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
