# libevent's thread support on POSIX threads, included by http/CMakeLists.txt.
target_sources(qal_http PRIVATE posix/EventLoopThreads.cpp)
