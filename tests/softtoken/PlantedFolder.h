// Files planted in or around the software token's store by another user,
// as cases of tests/softtoken/PlantedFileTest.cpp. The ways another user can
// be let into the store folder are the platform's own
// (posix/PlantedFolder.cpp: mode bits and owners; win32/PlantedFolder.cpp:
// access lists).
#pragma once

#include <string>
#include <vector>

namespace qal::test {

struct CPlantCase {
  const char* pszName;
  // Plants the case in strStore; the victim is a file outside the store that
  // the planter wants written (it holds "precious" or does not exist). False
  // when the plant could not be made.
  bool (*fnPlant)(const std::string& strStore, const std::string& strVictim);
  bool bVictimExists;
  bool bStoreUsable;        // the token still works (the plant was merely ignored)
  const char* pszReported;  // in the command's output for a wrong-PIN verify; null: nothing to report
};

// Store folders that another user may change, which the store must refuse
// (each with bStoreUsable false). Cases that need rights the test does not
// have (another user's folder needs root) are left out.
std::vector<CPlantCase> UntrustedFolderCases();

}  // namespace qal::test
