# The POSIX (Linux) implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, file trust, the process (last error,
# descriptor limit) and the sockets of the web server.
target_sources(qal_platform PRIVATE
  posix/FdIo.cpp
  posix/FileVersion.cpp
  posix/ListenSocket.cpp
  posix/PortHolder.cpp
  posix/ModulePath.cpp
  posix/PosixClock.cpp
  posix/PosixFileTrust.cpp
  posix/PortProbe.cpp
  posix/PosixLibraryLoader.cpp
  posix/Process.cpp
  posix/Socket.cpp
  posix/PeerUser.cpp
  posix/PortHolder.cpp
  posix/SocketTable.cpp
  posix/WipeMemory.cpp
  posix/WorkerProcess.cpp
)
target_link_libraries(qal_platform PUBLIC ${CMAKE_DL_LIBS})
