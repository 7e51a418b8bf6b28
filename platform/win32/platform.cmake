# The Win32 implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, file trust, the UTF-8/UTF-16 texts
# they use, the process (last error, descriptor limit), and the sockets,
# Winsock start-up and wake-up request of the web server.
target_sources(qal_platform PRIVATE
  win32/FileVersion.cpp
  win32/ModulePath.cpp
  win32/PortProbe.cpp
  win32/Process.cpp
  win32/Socket.cpp
  win32/Win32FileTrust.cpp
  win32/Win32Clock.cpp
  win32/Win32LibraryLoader.cpp
  win32/Win32Text.cpp
  win32/WorkerProcess.cpp
)
# advapi32: the security descriptors of file trust; ws2_32: Winsock; wininet:
# the wake-up request.
target_link_libraries(qal_platform PUBLIC advapi32 ws2_32 wininet)
