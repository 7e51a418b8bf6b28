# libevent's thread support on Windows threads, included by http/CMakeLists.txt.
target_sources(qal_http PRIVATE win32/EventLoopThreads.cpp)
# libevent's static library also needs Winsock and iphlpapi (if_nametoindex),
# which its pkg-config file leaves out; they follow it wherever it is linked.
set_property(TARGET PkgConfig::EVENT APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 iphlpapi)
