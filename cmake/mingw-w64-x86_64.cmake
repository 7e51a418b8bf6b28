# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# compilers, which std::thread needs). Used by scripts/build-windows.sh for the
# project and for the dependencies it builds; each of those adds its install
# prefix to CMAKE_FIND_ROOT_PATH on the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QAL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QAL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QAL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QAL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QAL_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${QAL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")

# Headers and libraries come from the mingw-w64 sysroot and the dependency
# prefixes only; programs (cmake, pkg-config, wine64) from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QAL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine64 (Debian's wine64 package installs it here).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
