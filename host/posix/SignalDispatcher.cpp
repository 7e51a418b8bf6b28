#include "host/posix/SignalDispatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>


namespace qal {
namespace {

void Drain(int fd, size_t nSize) {
  char buf[sizeof(signalfd_siginfo)];
  while (read(fd, buf, nSize) < 0 && errno == EINTR) {
  }
}

}  // namespace

CSignalDispatcher::CSignalDispatcher() : m_fdWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CSignalDispatcher::NotifyStopped() {
  uint64_t one = 1;
  ssize_t n = write(m_fdWake.Get(), &one, sizeof(one));
  (void)n;
}

bool CSignalDispatcher::Run(IServiceHandler& handler, std::initializer_list<int> signals) {
  if (!m_fdWake.Valid()) return false;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  CUniqueFd fdSignal(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fdSignal.Get() < 0) return false;

  std::thread service;
  try {
    service = std::thread([this, &handler] {
      handler.ServiceMain();
      NotifyStopped();
    });
  } catch (...) {
    return false;
  }

  bool bStopSent = false;
  for (;;) {
    pollfd fds[2] = {{m_fdWake.Get(), POLLIN, 0}, {fdSignal.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait any more: fall through to the join
    }
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) {
      Drain(fdSignal.Get(), sizeof(signalfd_siginfo));
      if (!bStopSent) {
        bStopSent = true;
        handler.ControlHandler(kServiceControlStop);
      }
    }
  }
  service.join();
  return true;
}

}  // namespace qal
