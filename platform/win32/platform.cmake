# The Win32 implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, file trust, the UTF-8/UTF-16 texts
# they use, the process (last error, descriptor limit), and the sockets,
# Winsock start-up and wake-up request of the web server.
target_sources(qal_platform PRIVATE
  win32/AccessList.cpp
  win32/FileVersion.cpp
  win32/ListenSocket.cpp
  win32/PortHolder.cpp
  win32/ModulePath.cpp
  win32/PortProbe.cpp
  win32/Process.cpp
  win32/Socket.cpp
  win32/Win32FileTrust.cpp
  win32/Win32Clock.cpp
  win32/Win32LibraryLoader.cpp
  win32/Win32Text.cpp
  win32/PeerUser.cpp
  win32/PortHolder.cpp
  win32/WipeMemory.cpp
  win32/WorkerProcess.cpp
)
# advapi32: the security descriptors of file trust; ws2_32: Winsock; iphlpapi:
# the program that holds a port.
target_link_libraries(qal_platform PUBLIC advapi32 ws2_32 iphlpapi)

# Linked into every program (cmake/WindowsPe.cmake): the DLL search cut down
# to the system folder before the program's own code runs.
add_library(qal_library_search OBJECT win32/LibrarySearch.cpp)
