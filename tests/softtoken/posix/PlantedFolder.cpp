#include "tests/softtoken/PlantedFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qal::test {

std::vector<CPlantCase> UntrustedFolderCases() {
  std::vector<CPlantCase> vecCases = {
      {"group-writable store folder",
       [](const std::string& store, const std::string&) { return ::chmod(store.c_str(), 0770) == 0; }, true, false,
       "is writable by its group"},
      {"world-writable store folder",
       [](const std::string& store, const std::string&) { return ::chmod(store.c_str(), 0777) == 0; }, true, false,
       "is writable by every user"},
  };
  if (::geteuid() == 0) {
    vecCases.push_back({"store folder of another user",
                        [](const std::string& store, const std::string&) {
                          return ::chown(store.c_str(), 65534, 65534) == 0;
                        },
                        true, false, "is owned by user 65534"});
  }
  return vecCases;
}

}  // namespace qal::test
