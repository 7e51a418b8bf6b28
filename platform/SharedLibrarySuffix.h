// The file-name ending of a shared library on the platform the build is for:
// ".so" on Linux, ".dll" on Windows. The vendor libraries' default file names
// and the tests' library files are built from it.
//
// platform/CMakeLists.txt defines QAL_SHARED_LIBRARY_SUFFIX for every target
// that links the platform layer.
#pragma once

namespace qal {

inline constexpr const char kSharedLibrarySuffix[] = QAL_SHARED_LIBRARY_SUFFIX;

}  // namespace qal
