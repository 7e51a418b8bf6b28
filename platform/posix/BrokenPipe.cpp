#include "platform/BrokenPipe.h"

#include <pthread.h>
#include <signal.h>

namespace qal {

void BlockBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace qal
