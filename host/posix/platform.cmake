# The service host on Linux, included by host/CMakeLists.txt (paths are
# relative to host/): service managers (systemd, console), event logs (journal,
# console) and the systemd installer.
target_sources(qal_host PRIVATE
  posix/ConsoleServiceManager.cpp
  posix/JournalEventLog.cpp
  posix/ServicePlatform.cpp
  posix/SignalDispatcher.cpp
  posix/StderrLine.cpp
  posix/SystemdInstaller.cpp
  posix/SystemdServiceManager.cpp
  posix/SystemdUnit.cpp
)
target_link_libraries(qal_host PUBLIC PkgConfig::SYSTEMD)

# The unit text comes from one file, compiled into the installer here and
# filled in for the package by the install rules.
set(QAL_UNIT_TEMPLATE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/posix/qalservice.service.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QAL_UNIT_TEMPLATE_FILE})
file(READ ${QAL_UNIT_TEMPLATE_FILE} QAL_UNIT_TEMPLATE)
configure_file(posix/SystemdUnitTemplate.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/host/posix/SystemdUnitTemplate.h @ONLY)
target_include_directories(qal_host PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
