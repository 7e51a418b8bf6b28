// Writing to a peer that has gone away.
#pragma once

namespace qal {

// Makes a write to a closed connection fail with an error on the calling
// thread instead of ending the process (POSIX blocks SIGPIPE for the thread;
// platforms without that signal need nothing).
void BlockBrokenPipeSignal();

}  // namespace qal
