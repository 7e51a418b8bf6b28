#include "platform/DescriptorLimit.h"

namespace qal {

// Windows sets no per-process limit on the sockets and handles a process may
// hold that a program could raise; memory is the bound.
size_t DescriptorLimit() { return 0; }

size_t RaiseDescriptorLimit(size_t) { return 0; }

}  // namespace qal
