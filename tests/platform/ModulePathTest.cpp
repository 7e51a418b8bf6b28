// The running program's own paths, against the files of this build.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {
namespace {

TEST(ModulePath, KnowsTheExecutableAndItsFolder) {
  // Test programs are built into <build>/tests, beside <build>/bin.
  const std::string strFolder =
      std::filesystem::weakly_canonical(std::string(QAL_BIN_DIR) + "/../tests").string() + "/";
  EXPECT_EQ(GetExecutableFolder(), strFolder);
  EXPECT_EQ(GetExecutablePath(), strFolder + "library_loader_test");
}

TEST(ModulePath, NamesTheLibraryThatHoldsAnAddress) {
  const std::string strPath = fakes::TestSkfFolder() + "SKF_APP.so";
  LibraryHandle hLibrary = SystemLibraryLoader().Load(strPath, nullptr);
  ASSERT_NE(hLibrary, nullptr);
  EXPECT_EQ(GetModulePathOf(SystemLibraryLoader().FindFunction(hLibrary, "SKF_EnumDev")), strPath);
  EXPECT_EQ(GetModulePathOf(nullptr), "");
}

}  // namespace
}  // namespace qal
