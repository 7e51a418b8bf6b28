// Files planted in or around the software token's store by another user:
// nothing planted is written through or trusted, and each case is reported.
// The real library (loaded by file name) and the real command do the work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"

namespace qal {
namespace {

constexpr char kSerial[] = "PLANT-1";
constexpr char kPin[] = "20486197";

struct CPlantCase {
  const char* pszName;
  bool bNeedsRoot;
  // Plants the case in store; the victim is a file outside the store that the
  // planter wants written (it holds "precious" or does not exist).
  void (*fnPlant)(const std::string& strStore, const std::string& strVictim);
  bool bVictimExists;
  bool bStoreUsable;            // the token still works (the plant was merely ignored)
  const char* pszReported;      // in the command's output for a wrong-PIN verify; null: nothing to report
};

const CPlantCase kCases[] = {
    {"symlinked temporary file", false,
     [](const std::string& store, const std::string& victim) {
       std::filesystem::create_symlink(victim, store + "/PLANT-1.token.tmp");
     },
     true, true, nullptr},
    {"symlinked lock file", false,
     [](const std::string& store, const std::string& victim) {
       std::filesystem::remove(store + "/PLANT-1.lock");
       std::filesystem::create_symlink(victim, store + "/PLANT-1.lock");
     },
     false, false, "cannot open lock file"},
    {"group-writable store folder", false,
     [](const std::string& store, const std::string&) { chmod(store.c_str(), 0770); }, true, false,
     "is writable by its group"},
    {"world-writable store folder", false,
     [](const std::string& store, const std::string&) { chmod(store.c_str(), 0777); }, true, false,
     "is writable by every user"},
    {"store folder of another user", true,
     [](const std::string& store, const std::string&) { (void)chown(store.c_str(), 65534, 65534); }, true, false,
     "is owned by user 65534"},
};

TEST(PlantedFiles, AreNeitherWrittenThroughNorTrusted) {
  for (const CPlantCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    if (c.bNeedsRoot && geteuid() != 0) continue;
    test::CScratchDir dir;
    const std::string store = dir / "tokens";
    const std::string victim = dir / "victim";
    test::InitToken(store, kSerial);
    if (c.bVictimExists) test::WriteWholeFile(victim, "precious");
    c.fnPlant(store, victim);

    // Through the library: the device layer's first calls, and one wrong PIN.
    std::optional<test::CScopedEnv> storeEnv;
    storeEnv.emplace("QAL_SOFTTOKEN_DIR", store);
    test::CSkfLibrary lib(dir / "SKF_APP.so");
    ASSERT_EQ(lib.m_strError, "");
    char names[4096] = {0};
    ULONG size = sizeof names;
    ULONG rcEnum = lib.SKF_EnumDev(TRUE, names, &size);
    DEVHANDLE hDev = nullptr;
    HAPPLICATION hApp = nullptr;
    ULONG retries = 0;
    ULONG rcVerify = SAR_FAIL;
    if (lib.SKF_ConnectDev(const_cast<char*>(kSerial), &hDev) == SAR_OK &&
        lib.SKF_OpenApplication(hDev, const_cast<char*>("moranvel"), &hApp) == SAR_OK)
      rcVerify = lib.SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char*>("00000000"), &retries);
    storeEnv.reset();

    // And through the command.
    test::CCommandResult verify =
        test::RunSoftTokenCommand({"--store", store, "verify", "--serial", kSerial, "--pin", "00000000"});
    test::CCommandResult list = test::RunSoftTokenCommand({"--store", store, "list"});

    // Nothing written through the plant.
    if (c.bVictimExists) {
      EXPECT_EQ(test::ReadWholeFile(victim), "precious");
    } else {
      EXPECT_FALSE(std::filesystem::exists(victim));
    }
    if (c.bStoreUsable) {
      EXPECT_EQ(rcEnum, SAR_OK);
      EXPECT_EQ(test::SplitNames(names, sizeof names), std::vector<std::string>{kSerial});
      EXPECT_EQ(rcVerify, SAR_PIN_INCORRECT);
      EXPECT_EQ(retries, 5u);
      EXPECT_NE(verify.m_strOutput.find("retries left: 4"), std::string::npos) << verify.m_strOutput;
      continue;
    }
    // Not trusted: no wrong PIN was counted, and the command says why.
    EXPECT_NE(rcVerify, SAR_PIN_INCORRECT);
    EXPECT_NE(verify.m_nExit, 0);
    EXPECT_NE(verify.m_strOutput.find(c.pszReported), std::string::npos) << "[" << verify.m_strOutput << "]";
    if (std::string(c.pszName).find("folder") != std::string::npos) {
      EXPECT_EQ(rcEnum, SAR_FILEERR);
      EXPECT_EQ(test::SplitNames(names, sizeof names).size(), 0u);
      EXPECT_NE(list.m_strOutput.find("store folder refused"), std::string::npos) << list.m_strOutput;
      EXPECT_EQ(list.m_strOutput.find(kSerial), std::string::npos) << list.m_strOutput;
    }
  }
}

}  // namespace
}  // namespace qal
