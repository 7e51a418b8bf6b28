# The Win32 implementations of the platform interfaces, included by
# platform/CMakeLists.txt (paths are relative to platform/).

# Module paths, the token store's folder and the UTF-8/UTF-16 texts they use.
target_sources(qal_platform PRIVATE
  win32/ModulePath.cpp
  win32/Win32StoreFolder.cpp
  win32/Win32Text.cpp
)
# The store folder's owner-only security descriptor comes from advapi32.
target_link_libraries(qal_platform PUBLIC advapi32)
