// Everyone let into the store folder through its access list: the right to
// add files to it (wine keeps it as the mode's write bit for others).
#include "tests/softtoken/PlantedFolder.h"

#include "tests/fakes/win32/GrantEveryone.h"

namespace qal::test {

std::vector<CPlantCase> UntrustedFolderCases() {
  return {
      {"store folder everyone may add files to",
       [](const std::string& store, const std::string&) { return GrantEveryone(store, FILE_ADD_FILE); }, true, false,
       "may be changed or replaced by"},
  };
}

}  // namespace qal::test
