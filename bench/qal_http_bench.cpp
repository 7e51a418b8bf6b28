// qal-bench: requests per second and latency of the local HTTP server, driven
// from another process over loopback with many concurrent connections.
//
//   qal-bench [--port N] [--connections C] [--requests R]
//
// Without --port it starts a CWebServer on 127.0.0.1 (port 0) in a child
// process and stops it at the end. Each row of the table is one kind of
// request, sent R times over C concurrent connections (one request per
// connection, as the server closes each after its reply). Latency runs from
// connect to the server's close. Every reply is checked; any failure is
// counted, printed and makes the exit code 1.
#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ChannelCipher.h"
#include "http/CWebServer.h"
#include "protocol/Dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SOptions {
  int nPort = 0;  // 0: start a server in a child process
  int nConnections = 64;
  int nRequests = 3000;
};

// One kind of request: what is sent and how its reply body is judged.
struct SBenchRow {
  std::string strName;
  std::function<std::string()> fnRequest;
  std::function<bool(const std::string& body)> fnCheck;
};

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// True when body is the JSONP line carrying reply, enciphered under the
// current or (across a window edge during the run) the previous window's key.
bool IsJsonpReply(const std::string& body, const std::string& reply) {
  static const std::string kHead = "callback({message:\"";
  static const std::string kTail = "\"});";
  if (body.size() < kHead.size() + kTail.size() || body.compare(0, kHead.size(), kHead) != 0 ||
      body.compare(body.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return false;
  }
  const std::string hex = body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
  for (const std::string& key : qal::MakeChannelKeys()) {
    if (qal::DecipherText(hex, key) == reply) return true;
  }
  return false;
}

// A "/cer" row: command is enciphered when the row runs, under the current window's key.
SBenchRow CerRow(const std::string& name, const std::string& command, const std::string& reply) {
  return {name,
          [command] { return GetRequest("/cer?data=" + qal::EncipherText(command, qal::MakeChannelKeys()[0])); },
          [reply](const std::string& body) { return IsJsonpReply(body, reply); }};
}

// The table. A new kind of request is one more row here.
std::vector<SBenchRow> BenchRows() {
  return {
      {"GET /", [] { return GetRequest("/"); }, [](const std::string& body) { return body.empty(); }},
      CerRow("/cer customstr", R"({"funname":"customstr"})", qal::CustomStrText()),
      {"/cer undecipherable data", [] { return GetRequest("/cer?data=0123456789ABCDEF"); },
       [](const std::string& body) { return IsJsonpReply(body, "unknown stream"); }},
  };
}

// Sends one request on a fresh connection and reads until the server closes.
// False on any socket failure or a reply that is not 200 "OK"; body gets the body.
bool Exchange(int port, const std::string& request, std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{10, 0};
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
  std::atomic<int> nextTicket{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  SRowResult result;
  result.nRequests = options.nRequests;
  auto worker = [&] {
    std::vector<double> latencies;
    std::string body;
    while (nextTicket.fetch_add(1) < options.nRequests) {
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
  for (int i = 0; i < options.nConnections; ++i) threads.emplace_back(worker);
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

// The child: serves until the parent closes its end of the pipe.
[[noreturn]] void ServeInChild(int portPipe, int stopPipe) {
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
    else return false;
  }
  return argc % 2 == 1;
}

// Starts the server child; returns its pid and sets the port and the pipe that stops it.
pid_t StartServerChild(SOptions& options, int& stopFd) {
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    ServeInChild(portPipe[1], stopPipe[0]);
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

}  // namespace

int main(int argc, char** argv) {
  SOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: qal-bench [--port N] [--connections C] [--requests R]\n");
    return 2;
  }
  pid_t child = -1;
  int stopFd = -1;
  if (options.nPort == 0) {
    child = StartServerChild(options, stopFd);
    if (options.nPort == 0) {
      std::fprintf(stderr, "qal-bench: the server did not start\n");
      return 1;
    }
  }
  std::printf("qal-bench: %d connections, %d requests per row, server on 127.0.0.1:%d (%s)\n\n",
              options.nConnections, options.nRequests, options.nPort,
              child > 0 ? "child process" : "given port");
  std::printf("%-28s %9s %9s %10s %9s %9s\n", "request", "requests", "failures", "req/s", "p50 ms", "p99 ms");
  int failures = 0;
  for (const SBenchRow& row : BenchRows()) {
    SRowResult r = RunRow(row, options);
    failures += r.nFailures;
    std::printf("%-28s %9d %9d %10.0f %9.2f %9.2f\n", row.strName.c_str(), r.nRequests, r.nFailures,
                r.nRequests / r.dSeconds, Percentile(r.vecLatencyMs, 0.50), Percentile(r.vecLatencyMs, 0.99));
    std::fflush(stdout);
  }
  if (child > 0) {
    close(stopFd);
    waitpid(child, nullptr, 0);
  }
  std::printf("\n%s: %d failed request(s)\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
