// The real qalservice executable in console mode, copied into a scratch folder
// with its config.ini and the software token under the three vendor names,
// under load: 32 clients sending every kind of valid command mixed with
// undecipherable data and malformed HTTP, while a few clients write byte by
// byte, a few connect and send nothing until the server's time-out, headers
// and a body above the 1 MiB limits are sent, and a probe asks every second.
// Every valid reply is deciphered and checked; afterwards the service's
// resident memory, the token files and a clean stop are checked too.
// Everything runs over loopback, bounded in count and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/ChannelCipher.h"
#include "protocol/CustomStr.h"
#include "tests/fakes/ProcessStats.h"
#include "tests/fakes/RawHttpClient.h"
#include "tests/fakes/ReplyJudge.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/fakes/TestChild.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/fakes/TestSocket.h"

namespace qal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kClients = 32;
constexpr int kRequestsPerClient = 60;
constexpr int kHalfOpen = 5;
constexpr int kSlowClients = 4;
constexpr int kSlowRequestsEach = 3;
// A bound on liveness, not a speed target: beyond what the service itself may
// take (a usbkey waits up to its 30 s device time-out and a second).
constexpr int kReplyTimeoutMs = 40000;
constexpr auto kStartBound = seconds(60);  // under wine a program's first start takes seconds
// The server reads an oversized request a few KiB per turn of its loop, and
// under load each turn may also serve a signature: refusing 1 MiB of headers
// can take until the load is over (on a sanitizer build, longer than 30 s).
constexpr int kOversizedTimeoutMs = 180000;
constexpr int kProbeTimeoutMs = 10000;
constexpr long kRssGrowthLimitKb = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
constexpr size_t kLimit = 1 << 20;       // the server's header and body limits
const char kPin[] = "11112222";
const char kWrongPin[] = "87654321";
const int kRetries = 6;

struct SToken {
  const char* szVendor;  // library file and store name
  const char* szManufacturer;
  const char* szSerial;
};
const SToken kTokens[] = {
    {"SKF_APP", "HSIC", "LOAD-A"},
    {"SmartCTCAPIHID", "SMartKey", "LOAD-B"},
    {"MRVCACsp11_3000GM", "Feitian Technologies Co., Ltd.", "LOAD-C"},
};
// Only this token ever sees a wrong PIN, so the others keep their retries.
const SToken kWrongPinToken = {"SKF_APP", "HSIC", "LOAD-W"};

// Reads until the peer closes (true) or timeoutMs pass without data (false).
bool ReadUntilClosed(test::CTestSocket& socket, int timeoutMs, std::string& data) {
  bool bClosed = false;  // closed, or reset after a refusal
  data += socket.ReceiveAll(timeoutMs, bClosed);
  return bClosed;
}

// The kinds of request the clients send, and what each expects back.
enum class EKind { kCustomStr, kUsbKey, kGetCer, kGetSig, kVerify, kUndecipherable, kMalformed };

// How often each kind comes up in a client's run. getsig and verify each cost
// a PIN derivation in the token, and the service serves one request at a
// time, so their share is kept moderate.
const EKind kMix[] = {EKind::kCustomStr,      EKind::kUsbKey,    EKind::kGetCer,    EKind::kCustomStr,
                      EKind::kUndecipherable, EKind::kGetSig,    EKind::kUsbKey,    EKind::kGetCer,
                      EKind::kMalformed,      EKind::kCustomStr, EKind::kVerify,    EKind::kUndecipherable,
                      EKind::kGetCer,         EKind::kUsbKey,    EKind::kMalformed, EKind::kCustomStr};

// Requests that are not HTTP or not acceptable HTTP: each must be answered
// with an error status or a closed connection, never with a served reply.
const char* const kMalformedRequests[] = {
    "\x16\x03\x01\x02\x01\x01\x01\x01\xfc\x03\x03\r\n\r\n",  // like a TLS hello
    "GARBAGE\r\n\r\n",
    "GET\r\n\r\n",
    "GET /cer?data=00 HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",     // header line without a colon
    "GET /cer HTTP/7.3\r\nHost: 127.0.0.1\r\n\r\n",
    "\r\n\r\n\r\n\r\n",
};

std::string CommandJson(const char* funname, const SToken& token, const std::string& extra = "") {
  return std::string("{\"funname\":\"") + funname + "\",\"manufac\":\"" + token.szManufacturer +
         "\",\"sserial\":\"" + token.szSerial + "\"" + extra + "}";
}

std::string CerRequest(const std::string& command) {
  return test::GetRequest("/cer?data=" + EncipherText(command, MakeChannelKeys()[0]));
}

// The tally of the run: counts by outcome and the first failures in words.
class CTally {
 public:
  void Ok() { m_nOk.fetch_add(1); }
  void Fail(const std::string& what) {
    m_nFailed.fetch_add(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vecFirst.size() < 10) m_vecFirst.push_back(what);
  }
  int OkCount() const { return m_nOk.load(); }
  int FailCount() const { return m_nFailed.load(); }
  std::string First() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const std::string& s : m_vecFirst) all += s.substr(0, 300) + "\n";
    return all;
  }

 private:
  std::atomic<int> m_nOk{0};
  std::atomic<int> m_nFailed{0};
  std::mutex m_mutex;
  std::vector<std::string> m_vecFirst;
};

class LoadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = test::BuildFolder(QAL_SERVICE_FOLDER);
    fs::copy_file(bin + QAL_SERVICE_FILE, m_dir / QAL_SERVICE_FILE);
    fs::permissions(m_dir / QAL_SERVICE_FILE, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
    // Port 0: the service binds a free port and names it on standard error.
    std::string config = "[setting]\nport=0\nhost=127.0.0.1\n[libraries]\n";
    for (const SToken& t : kTokens) {
      fs::copy_file(bin + QAL_SOFTTOKEN_LIBRARY_FILE, Lib(t.szVendor));
      config += std::string(t.szVendor) + "=" + fs::path(Lib(t.szVendor)).make_preferred().string() + "\n";
      MakeToken(t);
    }
    MakeToken(kWrongPinToken);
    std::ofstream(m_dir / "config.ini") << config;
    m_pService = std::make_unique<test::CTestChild>(m_dir / QAL_SERVICE_FILE, std::vector<std::string>{"/console"},
                                                    std::map<std::string, std::string>{},
                                                    std::vector<std::string>{"QAL_SOFTTOKEN_DIR", "INVOCATION_ID",
                                                                             "NOTIFY_SOCKET"},
                                                    m_dir / "stderr.txt");
    ASSERT_TRUE(WaitListening()) << Stderr();
  }

  std::string Lib(const std::string& vendor) const { return m_dir / (vendor + QAL_LIBRARY_SUFFIX); }
  std::string Store(const std::string& vendor) const { return m_dir / (vendor + ".tokens"); }
  std::string Stderr() const { return test::ReadWholeFile(m_dir / "stderr.txt"); }
  // The end of the service's log, for a failure's message: what it said of its workers.
  std::string StderrTail() const {
    const std::string text = Stderr();
    return "\nthe service's log ends:\n" + text.substr(text.size() > 4096 ? text.size() - 4096 : 0);
  }

  void MakeToken(const SToken& t) {
    test::InitToken(Store(t.szVendor), t.szSerial,
                    {"--manufacturer", t.szManufacturer, "--pin", kPin, "--retries", std::to_string(kRetries)});
  }
  bool WaitListening() {
    for (const auto deadline = Clock::now() + kStartBound; Clock::now() < deadline;) {
      if (m_nPort == 0) m_nPort = test::ListeningPort(Stderr());
      if (m_nPort != 0 && test::CanConnect("127.0.0.1", m_nPort)) return true;
      if (m_pService->HasExited()) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // A stop as the console gives it, then the exit code within 15 s; -1 when it did not end by itself.
  int StopService() {
    m_pService->RequestStop();
    return m_pService->WaitExitCode().value_or(-1);
  }
  // The service's resident memory (now and at its peak), in KiB.
  test::CResidentMemory ServiceMemory() const { return test::ProcessResidentMemory(m_pService->Id()); }

  // Sends a key command and returns its deciphered JSON reply ("" on any HTTP or JSONP failure).
  std::string Call(const std::string& command) {
    test::CHttpReply http = test::SendRawRequest(m_nPort, CerRequest(command), kReplyTimeoutMs);
    if (http.strStatusLine != "HTTP/1.1 200 OK") return std::string();
    return test::DecipherJsonp(http.strBody, &test::LooksLikeJson);
  }

  // The replies that never change during the run, taken once before it, and
  // each token's certificate for judging signatures.
  void TakeReferenceReplies() {
    m_strUsbKeyReply = Call(CommandJson("usbkey", kTokens[0]));
    Json::Value devices = test::ParseJson(m_strUsbKeyReply)["devices"];
    ASSERT_EQ(devices.size(), 4u) << m_strUsbKeyReply;
    for (const SToken& t : kTokens) {
      std::string reply = Call(CommandJson("getcer", t));
      Json::Value root = test::ParseJson(reply);
      ASSERT_EQ(root["errcode"].asString(), "0") << reply;
      m_mapCerReply[t.szSerial] = reply;
      m_mapCertDer[t.szSerial] = test::DecodeBase64(root["cerdata"].asString());
      ASSERT_GT(m_mapCertDer[t.szSerial].size(), 100u);
    }
  }

  // One request of that kind; its outcome goes to the tally.
  void RunOne(EKind kind, int client, int index);
  void CheckSignature(const SToken& token, const std::string& signsrc, bool bJudge);
  void RunSlowClient(int client);
  void RunOversized();
  void RunWrongPins();
  void RunProbe(const std::atomic<bool>& bStop);
  // Drives the whole mix: clients, slow clients, oversized requests and the wrong PINs.
  void RunMix(int clients, int requestsEach, int slowClients);

  test::CScratchDir m_dir;
  int m_nPort = 0;
  std::unique_ptr<test::CTestChild> m_pService;
  std::string m_strUsbKeyReply;
  std::map<std::string, std::string> m_mapCerReply;
  std::map<std::string, std::string> m_mapCertDer;
  CTally m_tally;
  CTally m_probes;
  std::vector<int> m_vecProbeMs;
};

void LoadFaultTest::CheckSignature(const SToken& token, const std::string& signsrc, bool bJudge) {
  std::string reply = Call(CommandJson("getsig", token, ",\"pincode\":\"" + std::string(kPin) +
                                                            "\",\"signsrc\":\"" + signsrc + "\""));
  Json::Value root = test::ParseJson(reply);
  std::string signdst = root["signdst"].asString();
  if (root["errcode"].asString() != "0" || root["pinrtry"].asString() != std::to_string(kRetries) ||
      signdst.size() != 96) {
    return m_tally.Fail("getsig: " + reply);
  }
  if (bJudge && !test::VerifySm2Signature(m_mapCertDer[token.szSerial], signdst, signsrc)) {
    return m_tally.Fail("getsig signature does not verify: " + signsrc);
  }
  m_tally.Ok();
}

void LoadFaultTest::RunOne(EKind kind, int client, int index) {
  const SToken& token = kTokens[(client + index) % 3];
  switch (kind) {
    case EKind::kCustomStr: {
      test::CHttpReply http =
          test::SendRawRequest(m_nPort, CerRequest("{\"funname\":\"customstr\"}"), kReplyTimeoutMs);
      auto isText = [](const std::string& text) { return text == CustomStrText(); };
      if (test::DecipherJsonp(http.strBody, isText).empty()) return m_tally.Fail("customstr: " + http.strBody);
      return m_tally.Ok();
    }
    case EKind::kUsbKey: {
      std::string reply = Call(CommandJson("usbkey", token));
      if (reply != m_strUsbKeyReply) return m_tally.Fail("usbkey: " + reply);
      return m_tally.Ok();
    }
    case EKind::kGetCer: {
      std::string reply = Call(CommandJson("getcer", token));
      if (reply != m_mapCerReply[token.szSerial]) return m_tally.Fail("getcer: " + reply);
      return m_tally.Ok();
    }
    case EKind::kGetSig:
      // Every signature is checked for form; OpenSSL judges every other one.
      return CheckSignature(token, "load " + std::to_string(client) + "/" + std::to_string(index), index % 2 == 0);
    case EKind::kVerify: {
      Json::Value root = test::ParseJson(Call(CommandJson("verify", token, ",\"pincode\":\"" + std::string(kPin) + "\"")));
      if (root["errcode"].asString() != "0" || root["pinrtry"].asString() != std::to_string(kRetries)) {
        return m_tally.Fail("verify: " + root.toStyledString());
      }
      return m_tally.Ok();
    }
    case EKind::kUndecipherable: {
      const std::string data = index % 2 == 0 ? "0123456789ABCDEF" : "not%20hex";  // wrong key, not hex
      test::CHttpReply http = test::SendRawRequest(m_nPort, test::GetRequest("/cer?data=" + data), kReplyTimeoutMs);
      auto isUnknown = [](const std::string& text) { return text == "unknown stream"; };
      if (test::DecipherJsonp(http.strBody, isUnknown).empty()) return m_tally.Fail("undecipherable: " + http.strBody);
      return m_tally.Ok();
    }
    case EKind::kMalformed: {
      const char* request = kMalformedRequests[(client + index) % std::size(kMalformedRequests)];
      test::CHttpReply http = test::SendRawRequest(m_nPort, request, kReplyTimeoutMs);
      if (!http.bClosedByPeer || http.strStatusLine.find(" 200 ") != std::string::npos) {
        return m_tally.Fail("malformed request served or left open: " + http.strStatusLine);
      }
      return m_tally.Ok();
    }
  }
}

// A valid customstr request written one byte at a time.
void LoadFaultTest::RunSlowClient(int client) {
  for (int r = 0; r < kSlowRequestsEach; ++r) {
    const std::string request = CerRequest("{\"funname\":\"customstr\",\"calback\":\"slow" + std::to_string(client) + "\"}");
    test::CTestSocket socket = test::CTestSocket::Connect("127.0.0.1", m_nPort);
    if (!socket.Valid()) return m_tally.Fail("slow client: no connection");
    for (char c : request) {
      (void)socket.SendAll(std::string(1, c));
      std::this_thread::sleep_for(milliseconds(1));
    }
    std::string reply;
    bool bClosed = ReadUntilClosed(socket, kReplyTimeoutMs, reply);
    socket.Close();
    size_t body = reply.find("\r\n\r\n");
    std::string line = body == std::string::npos ? "" : reply.substr(body + 4);
    auto isText = [](const std::string& text) { return text == CustomStrText(); };
    if (!bClosed || test::DecipherJsonp(line, isText, "slow" + std::to_string(client)).empty()) {
      m_tally.Fail("slow client: " + reply.substr(0, 200));
    } else {
      m_tally.Ok();
    }
  }
}

// Headers and a body far above the limits: each is refused (413 or 400, or
// the connection closed) and the body is refused without being read whole.
void LoadFaultTest::RunOversized() {
  const std::string hugeHeader = "GET /cer?data=00 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " +
                                 std::string(2 * kLimit, 'a') + "\r\n\r\n";
  test::CHttpReply headers = test::SendRawRequest(m_nPort, hugeHeader, kOversizedTimeoutMs);
  if (!headers.bClosedByPeer || headers.strStatusLine.find(" 200 ") != std::string::npos) {
    m_tally.Fail("huge headers: " + headers.strStatusLine);
  } else {
    m_tally.Ok();
  }

  const size_t bodySize = 64 * kLimit;
  test::CTestSocket socket = test::CTestSocket::Connect("127.0.0.1", m_nPort);
  if (!socket.Valid()) return m_tally.Fail("huge body: no connection");
  socket.SetSendTimeout(10000);
  const std::string head = "POST /cer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bodySize) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n";
  size_t sent = 0;
  const std::string chunk(65536, 'd');
  if (socket.SendAll(head) == head.size()) {
    for (size_t n = 1; sent < bodySize && n > 0;) {
      n = socket.SendAll(chunk);
      sent += n;
      if (n < chunk.size()) break;  // refused: the peer closed, or took nothing for 10 s
    }
  }
  std::string reply;
  bool bClosed = ReadUntilClosed(socket, kOversizedTimeoutMs, reply);
  socket.Close();
  if (sent >= bodySize || !bClosed || reply.find(" 200 ") != std::string::npos) {
    return m_tally.Fail("huge body: " + std::to_string(sent) + " bytes taken, reply " + reply.substr(0, 60));
  }
  m_tally.Ok();
}

// Two wrong PINs on the dedicated token: each costs exactly one attempt.
void LoadFaultTest::RunWrongPins() {
  for (int i = 1; i <= 2; ++i) {
    Json::Value root = test::ParseJson(
        Call(CommandJson("verify", kWrongPinToken, ",\"pincode\":\"" + std::string(kWrongPin) + "\"")));
    if (root["errcode"].asString() != "0x0a000024" || root["pinrtry"].asString() != std::to_string(kRetries - i)) {
      m_tally.Fail("wrong PIN: " + root.toStyledString());
    } else {
      m_tally.Ok();
    }
  }
}

// "GET /" once a second until told to stop; each must be answered within the bound.
void LoadFaultTest::RunProbe(const std::atomic<bool>& bStop) {
  while (!bStop.load()) {
    auto start = Clock::now();
    test::CHttpReply http = test::SendRawRequest(m_nPort, test::GetRequest("/"), kProbeTimeoutMs);
    int ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
    m_vecProbeMs.push_back(ms);
    if (http.strStatusLine != "HTTP/1.1 200 OK" || !http.bClosedByPeer) {
      m_probes.Fail("probe after " + std::to_string(ms) + " ms: " + http.strStatusLine);
    } else {
      m_probes.Ok();
    }
    std::this_thread::sleep_until(start + seconds(1));
  }
}

void LoadFaultTest::RunMix(int clients, int requestsEach, int slowClients) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([this, c, requestsEach] {
      for (int i = 0; i < requestsEach; ++i) RunOne(kMix[(c * 7 + i) % std::size(kMix)], c, i);
    });
  }
  for (int c = 0; c < slowClients; ++c) threads.emplace_back([this, c] { RunSlowClient(c); });
  threads.emplace_back([this] { RunOversized(); });
  for (std::thread& t : threads) t.join();
}

// Connections that send nothing (or half a request line) and then wait: the
// server must close each of them by its own time-out.
class CHalfOpenConnections {
 public:
  CHalfOpenConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
      test::CTestSocket socket = test::CTestSocket::Connect("127.0.0.1", port);
      if (i % 2 == 1) (void)socket.SendAll("GET /cer?da");
      m_vecSockets.push_back(std::move(socket));
    }
    m_opened = Clock::now();
  }
  // How many the server has closed within 25 s of their opening.
  int CountClosedByServer() {
    int closed = 0;
    for (test::CTestSocket& socket : m_vecSockets) {
      int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(m_opened + seconds(25) - Clock::now()).count());
      std::string ignored;
      if (socket.Valid() && ReadUntilClosed(socket, std::max(left, 1), ignored)) ++closed;
    }
    return closed;
  }

 private:
  std::vector<test::CTestSocket> m_vecSockets;
  Clock::time_point m_opened;
};

TEST_F(LoadFaultTest, ServesEveryValidRequestUnderLoadAndFaults) {
  ASSERT_NO_FATAL_FAILURE(TakeReferenceReplies());
  // Warm-up: every kind once per token, the oversized requests once, with
  // the run's number of clients at once, so that the buffers the run needs
  // are already in the service's heap (the Windows heap keeps what it took for
  // as many connections at once).
  RunMix(kClients, static_cast<int>(std::size(kMix)), kSlowClients);
  ASSERT_EQ(m_tally.FailCount(), 0) << m_tally.First() << StderrTail();
  const long rssAfterWarmUp = ServiceMemory().nNowKb;
  ASSERT_GT(rssAfterWarmUp, 0);

  std::atomic<bool> bStopProbe{false};
  std::thread probe([&] { RunProbe(bStopProbe); });
  CHalfOpenConnections halfOpen(m_nPort, kHalfOpen);
  const int okBefore = m_tally.OkCount();
  std::thread wrongPins([this] { RunWrongPins(); });
  RunMix(kClients, kRequestsPerClient, kSlowClients);
  wrongPins.join();
  const int served = m_tally.OkCount() - okBefore;
  const int closedHalfOpen = halfOpen.CountClosedByServer();
  bStopProbe.store(true);
  probe.join();

  EXPECT_EQ(m_tally.FailCount(), 0) << m_tally.First() << StderrTail();
  EXPECT_EQ(served, kClients * kRequestsPerClient + kSlowClients * kSlowRequestsEach + 2 + 2);
  EXPECT_EQ(closedHalfOpen, kHalfOpen);
  EXPECT_EQ(m_probes.FailCount(), 0) << m_probes.First();
  EXPECT_GE(m_probes.OkCount(), 5);
  const test::CResidentMemory afterRun = ServiceMemory();
  const long rssAfterRun = afterRun.nNowKb;
  // AddressSanitizer keeps freed blocks in quarantine (up to 256 MB) and gives
  // every new thread its own caches, so a sanitized service's resident memory says nothing
  // about leaks: the bound holds for the normal build only.
  if (!kAddressSanitizer) {
    EXPECT_LE(rssAfterRun, rssAfterWarmUp + kRssGrowthLimitKb)
        << "resident after warm-up " << rssAfterWarmUp << " kB, after the run " << rssAfterRun << " kB";
  }
  std::printf("resident after warm-up %ld kB, after the run %ld kB, at the peak %ld kB; %d probes, slowest %d ms\n",
              rssAfterWarmUp, rssAfterRun, afterRun.nPeakKb, m_probes.OkCount(),
              m_vecProbeMs.empty() ? 0 : *std::max_element(m_vecProbeMs.begin(), m_vecProbeMs.end()));

  EXPECT_EQ(StopService(), 1) << Stderr();
  // No token file is left torn: each parses, and only the dedicated one lost attempts.
  for (const SToken* t : {&kTokens[0], &kTokens[1], &kTokens[2], &kWrongPinToken}) {
    test::CCommandResult show = test::RunSoftTokenCommand({"--store", Store(t->szVendor), "show", "--serial", t->szSerial});
    const int left = t == &kWrongPinToken ? kRetries - 2 : kRetries;
    EXPECT_EQ(show.m_nExit, 0) << show.m_strOutput;
    EXPECT_NE(show.m_strOutput.find("retries left: " + std::to_string(left)), std::string::npos)
        << t->szSerial << "\n" << show.m_strOutput;
  }
}

}  // namespace
}  // namespace qal
