// The running process as the platform keeps it: the calling thread's last
// error, and how many descriptors the process may hold open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qal {

// The calling thread's last error: the code that the system's calls leave
// behind when they fail (errno on POSIX, GetLastError on Windows). A service
// that fails to initialise says why through it, and the framework reports it
// as the service's exit code.
uint32_t GetLastErrorCode();

void SetLastErrorCode(uint32_t dwCode);

// How many descriptors (files and sockets together) the process may hold
// open at once: 0 when the platform sets no such limit. Safe to call from any
// thread; the limit is the process's, shared by all its threads.
size_t DescriptorLimit();

// Raises the limit toward nWanted, as far as the process is allowed (never
// lowers it), and returns DescriptorLimit() afterwards. A refusal is not an
// error: the old limit stays.
size_t RaiseDescriptorLimit(size_t nWanted);

}  // namespace qal
