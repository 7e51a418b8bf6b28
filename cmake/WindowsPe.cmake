# What every Windows program and DLL of the project carries, added once all
# targets are defined (qal_finish_windows_targets at the end of the top-level
# CMakeLists.txt):
#   - address space layout randomisation with 64-bit entropy and no execution
#     of data pages (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT), asked for
#     explicitly rather than left to the linker's defaults;
#   - a VERSIONINFO resource with the project's version and the file's name;
#   - in executables, the platform's qal_library_search object (made by
#     platform/win32/platform.cmake), which cuts the DLL search down to the
#     system folder before the program's own code runs.
add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)

# The project's version as the resources write it: major, minor, patch, 0
# (QAL_VERSION_DOTS "0.1.0.0"; QAL_VERSION_COMMAS "0,1,0,0").
set(nums ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} 0 0 0)
list(TRANSFORM nums REPLACE "^$" "0")
list(SUBLIST nums 0 4 nums)
string(JOIN "," QAL_VERSION_COMMAS ${nums})
string(JOIN "." QAL_VERSION_DOTS ${nums})

set(QAL_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

# All targets of a folder and the folders below it.
function(qal_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qal_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qal_finish_windows_targets)
  qal_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # In a unity build's batches, Winsock 2 comes before any file's <windows.h>,
    # which would otherwise bring in the old winsock.h first.
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <winsock2.h>")
    endif()
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE qal_library_search)
      set(QAL_FILE_TYPE "0x1L")  # VFT_APP
    else()
      set(QAL_FILE_TYPE "0x2L")  # VFT_DLL
    endif()
    get_target_property(QAL_FILE_DESCRIPTION ${target} QAL_DESCRIPTION)
    if(NOT QAL_FILE_DESCRIPTION)
      set(QAL_FILE_DESCRIPTION "qalservice ${target}")
    endif()
    set(rc ${CMAKE_BINARY_DIR}/versioninfo/${target}.rc)
    configure_file(${QAL_VERSION_RC_TEMPLATE} ${rc}.in @ONLY)
    file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)  # fills in the file's name
    target_sources(${target} PRIVATE ${rc})
  endforeach()
endfunction()
