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
  win32/ListenSocket.cpp
  win32/AccessList.cpp
  win32/Win32FileTrust.cpp
  win32/ModulePath.cpp
  win32/SocketLibrary.cpp
  win32/WakeUpRequest.cpp
  win32/Win32Clock.cpp
  win32/Win32LibraryLoader.cpp
  win32/Win32StoreFolder.cpp
  win32/Win32Text.cpp
)
# advapi32: the store folder's owner-only security descriptor and the access
# checks; ws2_32: Winsock; iphlpapi: the program that holds a port.
target_link_libraries(qal_platform PUBLIC PkgConfig::EVENT advapi32 ws2_32 iphlpapi)
# libevent's static library also needs Winsock and iphlpapi (if_nametoindex),
# which its pkg-config file leaves out; they follow it wherever it is linked.
set_property(TARGET PkgConfig::EVENT APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 iphlpapi)

# The service host's platform: the Service Control Manager, the Windows event
# log, the SCM installer, and the console service manager on SetConsoleCtrlHandler.
target_sources(qal_platform_service PRIVATE
  win32/ConsoleServiceManager.cpp
  win32/ScmInstaller.cpp
  win32/ScmServiceConfig.cpp
  win32/ScmServiceManager.cpp
  win32/ServicePlatform.cpp
  win32/StderrLine.cpp
  win32/Win32EventLog.cpp
)
target_link_libraries(qal_platform_service PUBLIC advapi32 shell32)

# The executable's resources: its manifest, which asks for administrator
# rights, and the message table of its events, which windmc makes from
# Events.mc into the build folder. An object library, so that only the
# executable that links it (qalservice.exe) carries them.
set(QAL_EVENTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/events)
find_program(QAL_WINDMC NAMES ${QAL_MINGW_TRIPLET}-windmc x86_64-w64-mingw32-windmc REQUIRED)
add_custom_command(OUTPUT ${QAL_EVENTS_DIR}/Events.rc ${QAL_EVENTS_DIR}/Events.h ${QAL_EVENTS_DIR}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QAL_EVENTS_DIR}
  COMMAND ${QAL_WINDMC} -h ${QAL_EVENTS_DIR} -r ${QAL_EVENTS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/win32/Events.mc
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/Events.mc
  COMMENT "Message table of the service's events")
add_custom_target(qal_service_events DEPENDS ${QAL_EVENTS_DIR}/Events.rc)
add_library(qal_service_resources OBJECT win32/qalservice.rc)
target_include_directories(qal_service_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32 ${QAL_EVENTS_DIR})
add_dependencies(qal_service_resources qal_service_events)
set_source_files_properties(win32/qalservice.rc PROPERTIES
  OBJECT_DEPENDS "${QAL_EVENTS_DIR}/Events.rc;${QAL_EVENTS_DIR}/MSG00409.bin;${CMAKE_CURRENT_SOURCE_DIR}/win32/qalservice.exe.manifest")
