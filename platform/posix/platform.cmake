# The POSIX (Linux) implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, file trust, and the sockets of the web
# server.
target_sources(qal_platform PRIVATE
  posix/BrokenPipe.cpp
  posix/DescriptorLimit.cpp
  posix/Endpoint.cpp
  posix/FdIo.cpp
  posix/LastError.cpp
  posix/ModulePath.cpp
  posix/PosixFileTrust.cpp
  posix/PosixClock.cpp
  posix/PosixLibraryLoader.cpp
  posix/SocketLibrary.cpp
  posix/WakeUpRequest.cpp
  posix/PeerUser.cpp
  posix/PortHolder.cpp
  posix/SocketTable.cpp
  posix/WipeMemory.cpp
)
target_link_libraries(qal_platform PUBLIC ${CMAKE_DL_LIBS})
