// Where the C interface of a native library differs between Windows and the
// other systems: the calling convention of its exported functions (standard
// call on Windows, the platform default elsewhere) and the 32-bit unsigned
// word that Windows calls ULONG. Windows spells that word unsigned long (32
// bits there, also on 64-bit Windows); on Linux unsigned long has 64 bits, so
// the word is uint32_t. Using Windows' own spelling there lets a file see both
// <windows.h> and an interface built on this word without a conflict.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define QAL_NATIVE_API __stdcall
namespace qal {
using NativeUlong = unsigned long;
}
#else
#define QAL_NATIVE_API
namespace qal {
using NativeUlong = uint32_t;
}
#endif

static_assert(sizeof(qal::NativeUlong) == 4, "the native ULONG word has 32 bits");
