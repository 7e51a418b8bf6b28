// The Linux library loader, against a real shared library on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/ILibraryLoader.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {
namespace {

TEST(PosixLibraryLoader, LoadsByPathAndFindsExports) {
  ILibraryLoader& loader = SystemLibraryLoader();
  const std::string strPath = fakes::TestSkfFolder() + "SKF_APP.so";
  std::string strError;
  LibraryHandle hLibrary = loader.Load(strPath, &strError);
  ASSERT_NE(hLibrary, nullptr) << strError;
  EXPECT_EQ(loader.Load(strPath, nullptr), hLibrary);  // the library already loaded
  EXPECT_NE(loader.FindFunction(hLibrary, "SKF_EnumDev"), nullptr);
  EXPECT_EQ(loader.FindFunction(hLibrary, "SKF_NoSuchFunction"), nullptr);
  EXPECT_EQ(loader.FindFunction(nullptr, "SKF_EnumDev"), nullptr);
}

TEST(PosixLibraryLoader, FailedLoadCarriesTheSystemsReason) {
  const std::string strPath = fakes::TestSkfFolder() + "Missing.so";
  std::string strError;
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, &strError), nullptr);
  EXPECT_NE(strError.find(strPath), std::string::npos) << strError;
  EXPECT_NE(strError.find("No such file"), std::string::npos) << strError;
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, nullptr), nullptr);
}

// A loaded library stays mapped even when every dlopen reference to it is
// closed, so function addresses taken from it never dangle.
TEST(PosixLibraryLoader, NeverUnloadsALibrary) {
  const std::string strPath = fakes::TestSkfFolder() + "TestSkfNoPrvKeyDecrypt.so";
  ASSERT_EQ(dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
  LibraryHandle hLibrary = SystemLibraryLoader().Load(strPath, nullptr);
  ASSERT_NE(hLibrary, nullptr);
  dlclose(hLibrary);
  void* hStill = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(hStill, hLibrary);
}

}  // namespace
}  // namespace qal
