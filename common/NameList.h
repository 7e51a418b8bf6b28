// The name lists that the SKF enumeration functions fill: names each ended by
// a zero byte, the list ended by an empty name, the rest of the buffer zero.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qal {

// Walks the whole buffer of size bytes and appends every non-empty name to
// names (whose earlier content stays). Empty entries are skipped rather than
// ending the walk, so a name behind a double zero byte is still collected; a
// name that runs to the end of the buffer without a zero byte is taken whole.
void SplitNameList(const char* buffer, size_t size, std::vector<std::string>& names);

}  // namespace qal
