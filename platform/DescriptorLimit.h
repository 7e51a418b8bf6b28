// How many descriptors (files and sockets together) the process may hold
// open at once, and raising that number at start-up. Safe to call from any
// thread; the limit is the process's, shared by all its threads.
#pragma once

#include <cstddef>

namespace qal {

// The number the process may hold now; 0 when the platform sets no such limit.
size_t DescriptorLimit();

// Raises the limit toward nWanted, as far as the process is allowed (never
// lowers it), and returns DescriptorLimit() afterwards. A refusal is not an
// error: the old limit stays.
size_t RaiseDescriptorLimit(size_t nWanted);

}  // namespace qal
