// The worker process of one vendor library: the service starts its own
// executable with kWorkerSwitch, sends the library path and the default PIN,
// then one command at a time; the worker loads the library, runs each command
// through the same key operations as the service's own process would, and
// tells the service which SKF function it is about to call.
#pragma once

namespace qal {

class ILibraryLoader;

// The command-line switch that makes the executable a worker.
inline constexpr const char* kWorkerSwitch = "/skf-worker";

// The worker's whole life; its exit code. Ends when the service closes the
// channel (2 when this process has no channel to a service).
int RunSkfWorker(ILibraryLoader& loader);

}  // namespace qal
