// Files planted in or around the software token's store by another user:
// nothing planted is written through or trusted, and each case is reported.
// The real library (loaded by file name) and the real command do the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/softtoken/PlantedFolder.h"

namespace qal {
namespace {

using test::CPlantCase;

constexpr char kSerial[] = "PLANT-1";

bool Link(const std::string& strTarget, const std::string& strLink) {
  std::error_code ec;
  std::filesystem::create_symlink(strTarget, strLink, ec);
  return !ec;
}

const CPlantCase kLinkCases[] = {
    {"symlinked temporary file",
     [](const std::string& store, const std::string& victim) { return Link(victim, store + "/PLANT-1.token.tmp"); },
     true, true, nullptr},
    {"symlinked lock file",
     [](const std::string& store, const std::string& victim) {
       std::filesystem::remove(store + "/PLANT-1.lock");
       return Link(victim, store + "/PLANT-1.lock");
     },
     false, false, "cannot open lock file"},
};

void CheckPlant(const CPlantCase& c) {
  SCOPED_TRACE(c.pszName);
  test::CScratchDir dir;
  const std::string store = dir / "tokens";
  const std::string victim = dir / "victim";
  test::InitToken(store, kSerial);
  if (c.bVictimExists) test::WriteWholeFile(victim, "precious");
  ASSERT_TRUE(c.fnPlant(store, victim)) << "the plant could not be made";

  // Through the library: the device layer's first calls, and one wrong PIN.
  std::optional<test::CScopedEnv> storeEnv;
  storeEnv.emplace("QAL_SOFTTOKEN_DIR", store);
  test::CSkfLibrary lib(dir / (std::string("SKF_APP") + kSharedLibrarySuffix));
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
    return;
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

TEST(PlantedFiles, LinksInTheStoreAreNotWrittenThrough) {
  for (const CPlantCase& c : kLinkCases) CheckPlant(c);
}

TEST(PlantedFiles, StoreFoldersOthersMayChangeAreNotTrusted) {
  for (const CPlantCase& c : test::UntrustedFolderCases()) CheckPlant(c);
}

}  // namespace
}  // namespace qal
