# The Win32 implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, the token store's folder, the
# UTF-8/UTF-16 texts they use, and the sockets, Winsock start-up, wake-up
# request and event-loop threads of the web server.
target_sources(qal_platform PRIVATE
  win32/BrokenPipe.cpp
  win32/DescriptorLimit.cpp
  win32/Endpoint.cpp
  win32/EventLoopThreads.cpp
  win32/LastError.cpp
  win32/Win32FileTrust.cpp
  win32/ModulePath.cpp
  win32/SocketLibrary.cpp
  win32/WakeUpRequest.cpp
  win32/WorkerProcess.cpp
  win32/Win32Clock.cpp
  win32/Win32LibraryLoader.cpp
  win32/Win32StoreFolder.cpp
  win32/Win32Text.cpp
)
# advapi32: the store folder's owner-only security descriptor; ws2_32: Winsock;
# wininet: the wake-up request.
target_link_libraries(qal_platform PUBLIC PkgConfig::EVENT advapi32 ws2_32 wininet)
# libevent's static library also needs Winsock and iphlpapi (if_nametoindex),
# which its pkg-config file leaves out; they follow it wherever it is linked.
set_property(TARGET PkgConfig::EVENT APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 iphlpapi)

# The service host's platform: the Service Control Manager, the Windows event
# log, the SCM installer, and the console service manager on SetConsoleCtrlHandler.
target_sources(qal_platform_service PRIVATE
  win32/ConsoleServiceManager.cpp
  win32/ScmInstaller.cpp
  win32/ScmServiceManager.cpp
  win32/ServicePlatform.cpp
  win32/StderrLine.cpp
  win32/Win32EventLog.cpp
)
target_link_libraries(qal_platform_service PUBLIC advapi32 shell32)

# The executable's resources: its manifest, which asks for administrator
# rights. An object library, so that only the executable that links it
# (qalservice.exe) carries them.
add_library(qal_service_resources OBJECT win32/qalservice.rc)
target_include_directories(qal_service_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32)
