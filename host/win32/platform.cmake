# The service host on Windows, included by host/CMakeLists.txt (paths are
# relative to host/): the Service Control Manager, the Windows event log, the
# SCM installer, and the console service manager on SetConsoleCtrlHandler.
target_sources(qal_host PRIVATE
  win32/ConsoleServiceManager.cpp
  win32/ScmInstaller.cpp
  win32/ScmServiceConfig.cpp
  win32/ScmServiceManager.cpp
  win32/ServicePlatform.cpp
  win32/StderrLine.cpp
  win32/Win32EventLog.cpp
)
target_link_libraries(qal_host PUBLIC advapi32 shell32)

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
