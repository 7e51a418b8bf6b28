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
// at most 8), one request per connection, as the server closes each after
// its reply. Latency runs from connect to the server's close. Every reply is
// checked; any failure is counted, printed and makes the exit code 1.
//
// With the child server the table ends with "getsig" sent S times on one
// connection, in turns with the same SKF calls made directly on the token
// library in this process, both on the server's CPU, and the ratio of their
// total times; then the server's VmRSS before and after M "GET /" requests,
// and its VmHWM.
//
// Without --port the whole table runs twice, side by side in one run: over a
// server whose vendor libraries run in its own process ([device] isolate =
// no) and over one whose libraries run in worker processes (isolate = yes,
// started from qalservice beside this program). The ratios follow, then the
// isolated server's and its workers' wake-ups while idle and each worker's
// resident memory.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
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

#include "bench/CTokenFolder.h"
#include "common/ChannelCipher.h"
#include "device/CDeviceEnv.h"
#include "device/SkfApi.h"
#include "http/CWebServer.h"
#include "operations/KeyCommands.h"
#include "worker/CKeyRunner.h"
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "protocol/CustomStr.h"

namespace {

using qal::bench::CTokenFolder;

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

// One kind of request: what is sent and how its reply body is judged.
struct SBenchRow {
  std::string strName;
  std::function<std::string()> fnRequest;
  std::function<bool(const std::string& body)> fnCheck;
  bool bSig = false;  // sent --sig-requests times
};

// A script load from a page of this machine, as a browser sends it: the
// Referer names the page, so the service's origin check lets it through.
std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer: http://127.0.0.1:8080/page.html\r\n\r\n";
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

// The verdicts on the reply bodies seen so far. The replies of one row are
// the same few lines over and over (one per window key); deciphering each
// anew would cost the bench's clients more CPU than the server spends on the
// request, and on 2 cores that would be taken from the server. A body equal
// to one already judged gets the same verdict. Safe under threads; it keeps
// at most kMax bodies, and judges any other body itself.
class CVerdictMemo {
 public:
  bool Judge(const std::string& body, const std::function<bool(const std::string&)>& fnJudge) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& [seen, bVerdict] : m_vecSeen) {
        if (seen == body) return bVerdict;
      }
    }
    const bool bVerdict = fnJudge(body);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vecSeen.size() < kMax) m_vecSeen.emplace_back(body, bVerdict);
    return bVerdict;
  }

 private:
  static constexpr size_t kMax = 8;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, bool>> m_vecSeen;
};

// A check of JSONP replies through a memo of its own.
std::function<bool(const std::string&)> JsonpCheck(std::function<bool(const std::string&)> fnAccept) {
  auto memo = std::make_shared<CVerdictMemo>();
  return [memo, fnAccept](const std::string& body) {
    return memo->Judge(body, [&fnAccept](const std::string& b) { return IsJsonpReply(b, fnAccept); });
  };
}

// A "/cer" row: command is enciphered when the row runs, under the current window's key.
SBenchRow CerRow(const std::string& name, const std::string& command,
                 std::function<bool(const std::string&)> fnAccept) {
  return {name,
          [command] { return GetRequest("/cer?data=" + qal::EncipherText(command, qal::MakeChannelKeys()[0])); },
          JsonpCheck(std::move(fnAccept))};
}

// The table. A new kind of request is one more row here; the key rows need
// the child server over the software token.
std::vector<SBenchRow> BenchRows(bool bWithToken) {
  auto is = [](std::string expected) { return [expected](const std::string& text) { return text == expected; }; };
  std::vector<SBenchRow> rows = {
      {"GET /", [] { return GetRequest("/"); }, [](const std::string& body) { return body.empty(); }},
      CerRow("/cer customstr", R"({"funname":"customstr"})", is(qal::CustomStrText())),
      {"/cer undecipherable data", [] { return GetRequest("/cer?data=0123456789ABCDEF"); },
       JsonpCheck(is("unknown stream"))},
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

// The CPU time of all threads of a process so far, in seconds, from
// /proc/<pid>/task/*/schedstat (nanoseconds on a CPU); 0 when unreadable.
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double seconds = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(entry.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) seconds += static_cast<double>(ns) / 1e9;
  }
  return seconds;
}

pid_t g_nServerPid = -1;  // the child server, whose CPU time the table shows

std::vector<pid_t> ChildrenOf(pid_t pid);

// The CPU time so far of the server's worker processes (those alive now).
double WorkersCpuSeconds(pid_t server) {
  double seconds = 0;
  for (pid_t worker : ChildrenOf(server)) seconds += CpuSeconds(worker);
  return seconds;
}

struct SRowResult {
  int nRequests = 0;
  int nFailures = 0;
  double dSeconds = 0;
  double dServerCpuSeconds = -1;  // the child server's CPU time for the row; -1: not measured
  double dWorkersCpuSeconds = -1;  // its worker processes' CPU time for the row; -1: none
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
  const double cpuBefore = g_nServerPid > 0 ? CpuSeconds(g_nServerPid) : 0;
  const double workersBefore = g_nServerPid > 0 ? WorkersCpuSeconds(g_nServerPid) : 0;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  // A signature costs tens of milliseconds and the server serves one request
  // at a time: a few connections keep it busy, where 64 would only queue.
  const int connections = row.bSig ? std::min(options.nConnections, kSigConnections) : options.nConnections;
  for (int i = 0; i < connections; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (g_nServerPid > 0) result.dServerCpuSeconds = CpuSeconds(g_nServerPid) - cpuBefore;
  // Workers started during the row count whole (they start once).
  if (g_nServerPid > 0 && !ChildrenOf(g_nServerPid).empty()) {
    result.dWorkersCpuSeconds = WorkersCpuSeconds(g_nServerPid) - workersBefore;
  }
  result.nFailures = failures.load();
  std::sort(result.vecLatencyMs.begin(), result.vecLatencyMs.end());
  return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[index];
}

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

// The CPU that the server and, for the "getsig" comparison, this program
// run on. The cores of a shared machine can differ in speed by a factor of
// two; a ratio is only fair when both sides of it use the same one.
int g_nCpu = -1;

// The CPUs this program was started on (taskset's choice), taken before the
// first pinning.
cpu_set_t StartCpus() {
  static const cpu_set_t s_set = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
      for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    return set;
  }();
  return s_set;
}

// Binds the calling thread (and the threads it starts later) to g_nCpu, or
// lets it run on the CPUs it was started on again (never on others).
void PinToServerCpu(bool bPin) {
  cpu_set_t set = StartCpus();
  if (bPin) {
    CPU_ZERO(&set);
    CPU_SET(g_nCpu, &set);
  }
  (void)sched_setaffinity(0, sizeof set, &set);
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
[[noreturn]] void ServeInChild(int portPipe, int stopPipe, const CTokenFolder* tokens, bool bIsolate) {
  // Relative library files (the defaults, without tokens) are looked up beside the program, as in the service.
  auto pEnv = std::make_shared<qal::CDeviceEnv>(tokens != nullptr ? tokens->Config() : qal::CDeviceConfig(),
                                                qal::SystemLibraryLoader(), qal::GetExecutableFolder());
  PinToServerCpu(true);  // the server thread is made below and inherits it
  qal::CKeyRunnerSettings settings;
  settings.bIsolate = bIsolate;
  settings.strExe = qal::GetExecutableFolder() + "qalservice";
  auto pRunner = std::make_shared<qal::CKeyRunner>(pEnv, settings);
  qal::CWebServer server("127.0.0.1", 0, qal::RunnerCommands(pRunner));
  int port = server.Start() && server.IsRunning() ? server.GetBoundPort() : 0;
  (void)!write(portPipe, &port, sizeof port);
  close(portPipe);
  char c;
  while (read(stopPipe, &c, 1) > 0) {
  }
  pRunner->Shutdown();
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
pid_t StartServerChild(SOptions& options, int& stopFd, const CTokenFolder* tokens, bool bIsolate) {
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    ServeInChild(portPipe[1], stopPipe[0], tokens, bIsolate);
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

// One line of the table; rootRate: the rate of the "GET /" row, for the
// column that compares each row with it (0: none).
void PrintRow(const std::string& name, const SRowResult& r, double rootRate = 0) {
  const double rate = r.nRequests / r.dSeconds;
  char cpu[32] = "-", workers[32] = "-", ratio[32] = "-";
  if (r.dServerCpuSeconds >= 0) std::snprintf(cpu, sizeof cpu, "%.1f", r.dServerCpuSeconds * 1e6 / r.nRequests);
  if (r.dWorkersCpuSeconds >= 0) {
    std::snprintf(workers, sizeof workers, "%.1f", r.dWorkersCpuSeconds * 1e6 / r.nRequests);
  }
  if (rootRate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate / rootRate);
  std::printf("%-28s %9d %9d %10.0f %7s %9.2f %9.2f %11s %12s\n", name.c_str(), r.nRequests, r.nFailures, rate,
              ratio, Percentile(r.vecLatencyMs, 0.50), Percentile(r.vecLatencyMs, 0.99), cpu, workers);
  std::fflush(stdout);
}

// Adds one timed call to a row's result.
template <typename Call>
void TimeOne(SRowResult& result, Call call) {
  auto start = Clock::now();
  if (!call()) ++result.nFailures;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.vecLatencyMs.push_back(ms);
  result.dSeconds += ms / 1000;
  ++result.nRequests;
}

// "getsig" through the server on one connection and the same SKF calls made
// directly on the library, taken in turns so that both see the same machine.
// Returns the ratio of their total times; adds the failures.
double RunSigComparison(const SOptions& options, const SBenchRow& sigRow, const CTokenFolder& tokens,
                        int& failures) {
  CDirectSigner signer(tokens.Lib("SKF_APP"));
  if (!signer.Ok()) {
    std::printf("getsig direct SKF calls: the library did not load\n");
    ++failures;
    return 0;
  }
  const std::string request = sigRow.fnRequest();
  SRowResult served, direct;
  std::string body;
  PinToServerCpu(true);
  for (int i = 0; i < options.nSigRequests; ++i) {
    TimeOne(served, [&] { return Exchange(options.nPort, request, body) && sigRow.fnCheck(body); });
    TimeOne(direct, [&] { return signer.SignOnce("bench text to sign"); });
  }
  PinToServerCpu(false);
  for (SRowResult* r : {&served, &direct}) std::sort(r->vecLatencyMs.begin(), r->vecLatencyMs.end());
  PrintRow("/cer getsig, one at a time", served);
  PrintRow("getsig direct SKF calls", direct);
  failures += served.nFailures + direct.nFailures;
  return direct.dSeconds > 0 ? served.dSeconds / direct.dSeconds : 0;
}

// The rates of the last table, by row.
std::vector<std::pair<std::string, double>> g_vecRates;

double RateOf(const std::vector<std::pair<std::string, double>>& vecRates, const std::string& strName) {
  for (const auto& [strRow, dRate] : vecRates) {
    if (strRow == strName) return dRate;
  }
  return 0;
}

// The table; returns the failures. With the token, the "getsig" comparison
// rows close it and its ratio follows.
int RunTable(const SOptions& options, const CTokenFolder* tokens) {
  g_vecRates.clear();
  std::printf("%-28s %9s %9s %10s %7s %9s %9s %11s %12s\n", "request", "requests", "failures", "req/s", "vs /",
              "p50 ms", "p99 ms", "server us/r", "workers us/r");
  int failures = 0;
  const std::vector<SBenchRow> rows = BenchRows(tokens != nullptr);
  double rootRate = 0;
  for (const SBenchRow& row : rows) {
    if (row.bSig) PinToServerCpu(true);
    SRowResult r = RunRow(row, options);
    if (row.bSig) PinToServerCpu(false);
    failures += r.nFailures;
    PrintRow(row.strName, r, row.bSig ? 0 : rootRate);
    g_vecRates.emplace_back(row.strName, r.nRequests / r.dSeconds);
    if (rootRate == 0) rootRate = r.nRequests / r.dSeconds;  // the first row is "GET /"
  }
  if (tokens != nullptr) {
    const double ratio = RunSigComparison(options, rows.back(), *tokens, failures);
    std::printf("\ngetsig: time per request through the service / direct SKF calls = %.3fx\n", ratio);
  }
  return failures;
}

// The processes whose parent is pid (the server's workers).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> vecChildren;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string strName = entry.path().filename().string();
    if (strName.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string strStat((std::istreambuf_iterator<char>(in)), {});
    const size_t nEnd = strStat.rfind(')');
    if (nEnd == std::string::npos) continue;
    char cState = 0;
    int nParent = 0;
    if (std::sscanf(strStat.c_str() + nEnd + 1, " %c %d", &cState, &nParent) == 2 && nParent == pid) {
      vecChildren.push_back(static_cast<pid_t>(std::stoi(strName)));
    }
  }
  return vecChildren;
}

// Voluntary context switches of every thread of pid.
long WakeUps(pid_t pid) {
  long nTotal = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) nTotal += std::stol(line.substr(24));
    }
  }
  return nTotal;
}

// The isolated server and its workers while nothing is asked of them.
void ReportIdle(pid_t server) {
  std::vector<pid_t> vecPids = {server};
  for (pid_t worker : ChildrenOf(server)) vecPids.push_back(worker);
  std::vector<long> vecBefore;
  for (pid_t pid : vecPids) vecBefore.push_back(WakeUps(pid));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("\nidle for 2 s (isolate = yes): wake-ups of the server %ld", WakeUps(server) - vecBefore[0]);
  for (size_t i = 1; i < vecPids.size(); ++i) {
    std::printf(", worker %d %ld", static_cast<int>(vecPids[i]), WakeUps(vecPids[i]) - vecBefore[i]);
  }
  std::printf("\n");
  for (size_t i = 1; i < vecPids.size(); ++i) {
    std::printf("worker %d: VmRSS %ld kB idle\n", static_cast<int>(vecPids[i]), StatusKb(vecPids[i], "VmRSS"));
  }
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

// Both tables, over isolate = no and isolate = yes, and their ratios.
int RunSideBySide(SOptions options) {
  CTokenFolder tokens("", kSerial, kPin);
  if (!tokens.Ok()) {
    std::fprintf(stderr, "qal-bench: the software token could not be set up beside %s\n",
                 qal::bench::ProgramFolder().c_str());
    return 1;
  }
  g_nCpu = sched_getcpu();
  int failures = 0;
  std::vector<std::pair<std::string, double>> vecRates[2];
  for (bool bIsolate : {false, true}) {
    SOptions run = options;
    int stopFd = -1;
    const pid_t child = StartServerChild(run, stopFd, &tokens, bIsolate);
    g_nServerPid = child;
    if (run.nPort == 0) {
      std::fprintf(stderr, "qal-bench: the server did not start\n");
      return 1;
    }
    std::printf("qal-bench: [device] isolate = %s; %d connections, %d requests per row (getsig: %d over %d "
                "connections), server on 127.0.0.1:%d, CPU %d\n\n",
                bIsolate ? "yes" : "no", run.nConnections, run.nRequests, run.nSigRequests,
                std::min(run.nConnections, kSigConnections), run.nPort, g_nCpu);
    failures += RunTable(run, &tokens);
    vecRates[bIsolate ? 1 : 0] = g_vecRates;
    if (bIsolate) ReportIdle(child);
    failures += RunMemory(run, child);
    close(stopFd);
    waitpid(child, nullptr, 0);
    std::printf("\n");
  }
  const double dRootNo = RateOf(vecRates[0], "GET /"), dRootYes = RateOf(vecRates[1], "GET /");
  std::printf("side by side: \"/\" isolate=yes / isolate=no = %.2fx\n", dRootYes / dRootNo);
  std::printf("side by side: usbkey isolate=yes / \"/\" = %.2fx (isolate=no: %.2fx)\n",
              RateOf(vecRates[1], "/cer usbkey") / dRootYes, RateOf(vecRates[0], "/cer usbkey") / dRootNo);
  std::printf("side by side: getsig isolate=yes / isolate=no = %.2fx\n",
              RateOf(vecRates[1], "/cer getsig") / RateOf(vecRates[0], "/cer getsig"));
  std::printf("side by side: customstr / \"/\" = %.2fx, undecipherable / \"/\" = %.2fx (isolate=yes)\n",
              RateOf(vecRates[1], "/cer customstr") / dRootYes,
              RateOf(vecRates[1], "/cer undecipherable data") / dRootYes);
  std::printf("\n%s: %d failed request(s)\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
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
  if (options.nPort == 0) return RunSideBySide(options);
  if (options.nPort == 0) {
    tokens = std::make_unique<CTokenFolder>("", kSerial, kPin);
    if (!tokens->Ok()) {
      std::fprintf(stderr, "qal-bench: the software token could not be set up beside %s\n", qal::bench::ProgramFolder().c_str());
      return 1;
    }
    g_nCpu = sched_getcpu();
    child = StartServerChild(options, stopFd, tokens.get(), false);
    g_nServerPid = child;
    if (options.nPort == 0) {
      std::fprintf(stderr, "qal-bench: the server did not start\n");
      return 1;
    }
  }
  std::printf("qal-bench: %d connections, %d requests per row (getsig: %d over %d connections), server on "
              "127.0.0.1:%d (%s)\n",
              options.nConnections, options.nRequests, options.nSigRequests,
              std::min(options.nConnections, kSigConnections), options.nPort,
              child > 0 ? "child process, one software token" : "given port");
  if (child > 0) std::printf("server thread on CPU %d; the getsig rows run there too\n", g_nCpu);
  std::printf("\n");
  int failures = RunTable(options, child > 0 ? tokens.get() : nullptr);
  if (child > 0) {
    failures += RunMemory(options, child);
    close(stopFd);
    waitpid(child, nullptr, 0);
  }
  std::printf("\n%s: %d failed request(s)\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
