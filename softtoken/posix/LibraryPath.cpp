// dladdr tells which loaded object holds an address; for the token library
// that is the library file itself, under the name it was loaded by (a symbolic
// link named SKF_APP.so keeps its own name, so its tokens lie beside it).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "softtoken/StoreLocation.h"

namespace qal {

std::string LibraryPathOf(const void* pAddress) {
  Dl_info info{};
  if (dladdr(pAddress, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  if (path[0] != '/') {
    // Loaded by a relative path: anchor it now, so that a later chdir does not move the store.
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

}  // namespace qal
