# The POSIX (Linux) implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Clock, library loading, module paths, the token store's folder, and the
# sockets and event-loop threads of the web server.
target_sources(qal_platform PRIVATE
  posix/BrokenPipe.cpp
  posix/DescriptorLimit.cpp
  posix/Endpoint.cpp
  posix/EventLoopThreads.cpp
  posix/FdIo.cpp
  posix/LastError.cpp
  posix/ModulePath.cpp
  posix/PosixFileTrust.cpp
  posix/PosixClock.cpp
  posix/PosixLibraryLoader.cpp
  posix/PosixStoreFolder.cpp
  posix/SocketLibrary.cpp
  posix/WakeUpRequest.cpp
  posix/WorkerProcess.cpp
)
target_link_libraries(qal_platform PUBLIC ${CMAKE_DL_LIBS} PkgConfig::EVENT)

# The service host's platform: service managers (systemd, console), event logs
# (journal, console) and the systemd installer.
target_sources(qal_platform_service PRIVATE
  posix/ConsoleServiceManager.cpp
  posix/JournalEventLog.cpp
  posix/ServicePlatform.cpp
  posix/SignalDispatcher.cpp
  posix/StderrLine.cpp
  posix/SystemdInstaller.cpp
  posix/SystemdServiceManager.cpp
  posix/SystemdUnit.cpp
)
target_link_libraries(qal_platform_service PUBLIC PkgConfig::SYSTEMD)

# The unit text comes from one file, compiled into the installer here and
# filled in for the package by the install rules.
set(QAL_UNIT_TEMPLATE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/posix/qalservice.service.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QAL_UNIT_TEMPLATE_FILE})
file(READ ${QAL_UNIT_TEMPLATE_FILE} QAL_UNIT_TEMPLATE)
configure_file(posix/SystemdUnitTemplate.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/platform/posix/SystemdUnitTemplate.h @ONLY)
target_include_directories(qal_platform_service PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
