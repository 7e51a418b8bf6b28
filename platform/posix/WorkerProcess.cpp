// Worker processes on POSIX: posix_spawn with a socketpair, the child's end
// as its descriptor 3, and the shared word in a sealed memfd of one page, the
// child's descriptor 4 (Linux; without memfds the worker names its calls in
// messages).
#include "platform/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/CUniqueFd.h"

extern char** environ;

namespace qal {
namespace {

constexpr int kChildChannelFd = 3;
constexpr int kChildWordFd = 4;
constexpr size_t kWordPageSize = 4096;
// The seals that mark descriptor 4 as the service's word page: no other
// descriptor a worker may have inherited carries them.
constexpr int kWordSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// The shared page, unmapped when it goes.
class CWordPage {
 public:
  CWordPage() = default;
  CWordPage(const CWordPage&) = delete;
  CWordPage& operator=(const CWordPage&) = delete;
  ~CWordPage() {
    if (m_p != nullptr) ::munmap(m_p, kWordPageSize);
  }
  // Maps the page of fd; false (nothing mapped) when it cannot.
  bool Map(int fd) {
    void* p = ::mmap(nullptr, kWordPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    m_p = p;
    return true;
  }
  std::atomic<uint32_t>* Word() { return m_p != nullptr ? static_cast<std::atomic<uint32_t>*>(m_p) : nullptr; }

 private:
  void* m_p = nullptr;
};

// A new sealed memfd of one page, or an invalid descriptor.
CUniqueFd MakeWordFd() {
  CUniqueFd fd(::memfd_create("qal-worker-word", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.Valid()) return fd;
  if (::ftruncate(fd.Get(), kWordPageSize) != 0 || ::fcntl(fd.Get(), F_ADD_SEALS, kWordSeals) != 0) return CUniqueFd();
  return fd;
}

int MillisUntil(CWorkerProcess::TimePoint deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count()) + 1;
}

// Waits until fd is ready for events or the deadline passes.
EChannelResult WaitReady(int fd, short events, CWorkerProcess::TimePoint deadline) {
  for (;;) {
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, MillisUntil(deadline));
    if (n > 0) return EChannelResult::kDone;
    if (n == 0) return EChannelResult::kTimedOut;
    if (errno != EINTR) return EChannelResult::kClosed;
  }
}

CChildEnd EndOf(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

bool WorkerProcessesSupported() { return true; }

struct CWorkerProcess::CImpl {
  pid_t pid = -1;
  CUniqueFd fdChannel;
  CWordPage word;  // shared with the child; none when it could not be made
  CUniqueFd fdPid;  // a pidfd, when the kernel has them: polled for the child's end
  std::mutex mutex;
  bool bReaped = false;
  CChildEnd end;

  // Reaps the child without blocking; true once it has been.
  bool TryReap() {
    std::lock_guard<std::mutex> lock(mutex);
    if (bReaped) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    end = EndOf(status);
    bReaped = true;
    return true;
  }
};

std::unique_ptr<CWorkerProcess> CWorkerProcess::Start(const std::string& strExe, const std::vector<std::string>& vecArgs,
                                                      std::string* pError) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (pError != nullptr) *pError = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  CUniqueFd fdOurs(fds[0]);
  CUniqueFd fdTheirs(fds[1]);
  auto pImpl = std::make_unique<CImpl>();
  CUniqueFd fdWord = MakeWordFd();
  if (fdWord.Valid() && !pImpl->word.Map(fdWord.Get())) fdWord = CUniqueFd();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fdTheirs.Get(), kChildChannelFd);  // dup2 clears close-on-exec
  if (fdWord.Valid()) posix_spawn_file_actions_adddup2(&actions, fdWord.Get(), kChildWordFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child starts without the service's blocked signals
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = {strExe};
  args.insert(args.end(), vecArgs.begin(), vecArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int nError = ::posix_spawn(&pid, strExe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (nError != 0) {
    if (pError != nullptr) *pError = "cannot start " + strExe + ": " + std::strerror(nError);
    return nullptr;
  }
  pImpl->pid = pid;
  pImpl->fdChannel = std::move(fdOurs);
#ifdef SYS_pidfd_open
  pImpl->fdPid = CUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  return std::unique_ptr<CWorkerProcess>(new CWorkerProcess(std::move(pImpl)));
}

CWorkerProcess::CWorkerProcess(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}

CWorkerProcess::~CWorkerProcess() {
  Kill();
  if (m_pImpl->TryReap()) return;
  // A killed process may take a moment to go (a driver call ends first);
  // its zombie is reaped off this thread.
  const pid_t pid = m_pImpl->pid;
  try {
    std::thread([pid] { (void)::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
    // No thread: the zombie stays until the service ends.
  }
}

EChannelResult CWorkerProcess::Write(const void* pData, size_t n, TimePoint deadline) {
  const char* p = static_cast<const char*>(pData);
  while (n > 0) {
    const ssize_t nSent = ::send(m_pImpl->fdChannel.Get(), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent > 0) {
      p += nSent;
      n -= static_cast<size_t>(nSent);
      continue;
    }
    if (nSent < 0 && errno == EINTR) continue;
    if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const EChannelResult ready = WaitReady(m_pImpl->fdChannel.Get(), POLLOUT, deadline);
      if (ready != EChannelResult::kDone) return ready;
      continue;
    }
    return EChannelResult::kClosed;
  }
  return EChannelResult::kDone;
}

EChannelResult CWorkerProcess::Read(void* pData, size_t n, TimePoint deadline) {
  char* p = static_cast<char*>(pData);
  while (n > 0) {
    const ssize_t nGot = ::recv(m_pImpl->fdChannel.Get(), p, n, MSG_DONTWAIT);
    if (nGot > 0) {
      p += nGot;
      n -= static_cast<size_t>(nGot);
      continue;
    }
    if (nGot == 0) return EChannelResult::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const EChannelResult ready = WaitReady(m_pImpl->fdChannel.Get(), POLLIN, deadline);
      if (ready != EChannelResult::kDone) return ready;
      continue;
    }
    return EChannelResult::kClosed;
  }
  return EChannelResult::kDone;
}

std::atomic<uint32_t>* CWorkerProcess::CallWord() { return m_pImpl->word.Word(); }

void CWorkerProcess::Kill() {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  if (!m_pImpl->bReaped) (void)::kill(m_pImpl->pid, SIGKILL);
}

bool CWorkerProcess::WaitEnd(std::chrono::milliseconds wait, CChildEnd& end) {
  const TimePoint deadline = std::chrono::steady_clock::now() + wait;
  while (!m_pImpl->TryReap()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (m_pImpl->fdPid.Valid()) {
      (void)WaitReady(m_pImpl->fdPid.Get(), POLLIN, deadline);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // kernels without pidfds
    }
  }
  end = m_pImpl->end;
  return true;
}

struct CParentChannel::CImpl {
  CUniqueFd fd;
  CWordPage word;
};

std::unique_ptr<CParentChannel> CParentChannel::Take() {
  static std::atomic<bool> s_bTaken{false};
  if (s_bTaken.exchange(true)) return nullptr;
  int nType = 0;
  socklen_t nLen = sizeof nType;
  if (::getsockopt(kChildChannelFd, SOL_SOCKET, SO_TYPE, &nType, &nLen) != 0 || nType != SOCK_STREAM) return nullptr;
  (void)::fcntl(kChildChannelFd, F_SETFD, FD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);
  const int fdNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fdNull >= 0) {
    (void)::dup2(fdNull, STDOUT_FILENO);
    ::close(fdNull);
  }
  auto pImpl = std::make_unique<CImpl>();
  pImpl->fd = CUniqueFd(kChildChannelFd);
  // Descriptor 4 is the word page only when it carries the page's seals; it
  // is closed once mapped (the mapping stays).
  if (::fcntl(kChildWordFd, F_GET_SEALS) == kWordSeals) {
    const CUniqueFd fdWord(kChildWordFd);
    (void)pImpl->word.Map(fdWord.Get());
  }
  return std::unique_ptr<CParentChannel>(new CParentChannel(std::move(pImpl)));
}

CParentChannel::CParentChannel(std::unique_ptr<CImpl> pImpl) : m_pImpl(std::move(pImpl)) {}
CParentChannel::~CParentChannel() = default;

bool CParentChannel::Read(void* pData, size_t n) {
  char* p = static_cast<char*>(pData);
  while (n > 0) {
    const ssize_t nGot = ::recv(m_pImpl->fd.Get(), p, n, 0);
    if (nGot > 0) {
      p += nGot;
      n -= static_cast<size_t>(nGot);
    } else if (nGot == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::atomic<uint32_t>* CParentChannel::CallWord() { return m_pImpl->word.Word(); }

bool CParentChannel::Write(const void* pData, size_t n) {
  const char* p = static_cast<const char*>(pData);
  while (n > 0) {
    const ssize_t nSent = ::send(m_pImpl->fd.Get(), p, n, MSG_NOSIGNAL);
    if (nSent > 0) {
      p += nSent;
      n -= static_cast<size_t>(nSent);
    } else if (nSent == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace qal
