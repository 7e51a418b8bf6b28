// The control dispatcher shared by the systemd and console service managers.
//
// Run blocks the given signals for the process's threads (the calling thread
// and every thread created after it, so the service and web server threads
// inherit the mask), starts the service entry on a thread of its own and waits
// on a signalfd: the first of the signals becomes kServiceControlStop,
// delivered on the calling thread; further ones are ignored, as a service that
// is stopping accepts no second stop. NotifyStopped (from any thread) or the
// return of the service entry ends the wait; Run then joins the thread.
// No work is done in a signal handler.
#pragma once

#include <initializer_list>

#include "host/IServiceManager.h"
#include "platform/posix/CUniqueFd.h"

namespace qal {

class CSignalDispatcher {
 public:
  CSignalDispatcher();
  CSignalDispatcher(const CSignalDispatcher&) = delete;
  CSignalDispatcher& operator=(const CSignalDispatcher&) = delete;

  // False when the signalfd or the thread could not be made.
  [[nodiscard]] bool Run(IServiceHandler& handler, std::initializer_list<int> signals);
  void NotifyStopped();

 private:
  CUniqueFd m_fdWake;  // eventfd: written when the service has stopped
};

}  // namespace qal
