// libevent's own messages (warnings and errors it writes itself, such as a
// failed accept), sent to the service's event log instead of standard error.
//
// libevent has one message callback per process, so this is process-wide.
// The same message is passed on at most three times a minute (libevent
// repeats some messages as often as its loop turns), and at most 64
// different ones in any 20 seconds; the others are dropped. Debug messages are
// never passed on. Safe to call from any thread; messages may arrive on any
// thread that runs a libevent loop.
#pragma once

#include <functional>
#include <string>

namespace qal {

enum class ELibeventSeverity { kWarning, kError };

using LibeventMessageFn = std::function<void(ELibeventSeverity severity, const std::string& strText)>;

// Sends libevent's messages to fn from now on (an empty fn: they are dropped).
void RouteLibeventMessages(LibeventMessageFn fn);

// What RouteLibeventMessages installs, for tests: passes one message of
// libevent's severity (EVENT_LOG_*) through the throttle.
void DeliverLibeventMessage(int severity, const char* text);

}  // namespace qal
