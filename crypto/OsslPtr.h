// The one owner type of OpenSSL objects: a unique_ptr whose deleter is the
// object's own free function, so that every object made in crypto/ is freed
// on every path. For crypto/'s .cpp files, which include the OpenSSL headers.
#pragma once

#include <memory>

namespace qal {

template <class T, void (*pfnFree)(T*)>
struct COsslFree {
  void operator()(T* p) const { pfnFree(p); }
};

template <class T, void (*pfnFree)(T*)>
using OsslPtr = std::unique_ptr<T, COsslFree<T, pfnFree>>;

}  // namespace qal
