#include "tests/softtoken/OwnerOnly.h"

#include <filesystem>

namespace qal::test {

bool IsOwnerOnly(const std::string& strPath) {
  return std::filesystem::status(strPath).permissions() == std::filesystem::perms::owner_all;
}

}  // namespace qal::test
