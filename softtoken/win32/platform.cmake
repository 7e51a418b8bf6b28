# The token store's folder on Win32 files, included by softtoken/CMakeLists.txt.
target_sources(qal_softtoken PRIVATE win32/Win32StoreFolder.cpp)
# advapi32: the folder's owner-only security descriptor.
target_link_libraries(qal_softtoken PUBLIC advapi32)
