# The service host on Windows, included by host/CMakeLists.txt (paths are
# relative to host/): the Service Control Manager, the Windows event log, the
# SCM installer, and the console service manager on SetConsoleCtrlHandler.
target_sources(qal_host PRIVATE
  win32/ConsoleServiceManager.cpp
  win32/ScmInstaller.cpp
  win32/ScmServiceManager.cpp
  win32/ServicePlatform.cpp
  win32/StderrLine.cpp
  win32/Win32EventLog.cpp
)
target_link_libraries(qal_host PUBLIC advapi32 shell32)

# The executable's resources: its manifest, which asks for administrator
# rights. An object library, so that only the executable that links it
# (qalservice.exe) carries them.
add_library(qal_service_resources OBJECT win32/qalservice.rc)
target_include_directories(qal_service_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32)
