// dladdr tells which loaded object holds an address; for the token library
// that is the library file itself, under the name it was loaded by (a symbolic
// link named SKF_APP.so keeps its own name, so its tokens lie beside it).
#include <dlfcn.h>

#include "softtoken/StoreLocation.h"

namespace qal {

std::string LibraryPathOf(const void* pAddress) {
  Dl_info info{};
  if (dladdr(pAddress, &info) == 0 || !info.dli_fname) return std::string();
  return info.dli_fname;
}

}  // namespace qal
