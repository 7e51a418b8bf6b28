// A shared library that shows whether it was ever run: loading it runs its
// constructor, which creates the file named by $QAL_PLANTED_MARKER. Tests plant
// it where a vendor library would be and check that a refused file never ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int PlantedAnswer() { return 42; }

namespace {

__attribute__((constructor)) void MarkLoaded() {
  const char* pszMarker = std::getenv("QAL_PLANTED_MARKER");
  if (pszMarker == nullptr) return;
  int fd = open(pszMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace
