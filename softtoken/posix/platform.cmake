# The token store's folder on POSIX files, included by softtoken/CMakeLists.txt.
target_sources(qal_softtoken PRIVATE posix/PosixStoreFolder.cpp)
