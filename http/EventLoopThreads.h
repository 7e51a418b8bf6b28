// libevent's thread support, which the web server needs because its break
// request comes from another thread: libevent must then lock its bases and be
// able to wake a waiting loop.
#pragma once

namespace qal {

// Switches libevent's thread support on with the platform's threads (POSIX
// threads, Windows threads), once per process; later calls do nothing. Must
// be called before the first event base is made. Safe from any thread.
void UseEventLoopThreads();

}  // namespace qal
