// The Windows library loader, against the real test SKF DLLs on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"

namespace qal {
namespace {

// The test SKF DLLs are built into skf\ beside the test programs.
std::string TestSkfFile(const char* pszName) { return GetExecutableFolder() + "skf\\" + pszName; }

TEST(Win32LibraryLoader, LoadsByPathAndFindsExports) {
  ILibraryLoader& loader = SystemLibraryLoader();
  const std::string strPath = TestSkfFile("SKF_APP.dll");
  std::string strError;
  LibraryHandle hLibrary = loader.Load(strPath, &strError);
  ASSERT_NE(hLibrary, nullptr) << strError;
  EXPECT_EQ(loader.Load(strPath, nullptr), hLibrary);  // the module already loaded
  EXPECT_NE(loader.FindFunction(hLibrary, "SKF_EnumDev"), nullptr);
  EXPECT_EQ(loader.FindFunction(hLibrary, "SKF_NoSuchFunction"), nullptr);
  EXPECT_EQ(loader.FindFunction(nullptr, "SKF_EnumDev"), nullptr);
}

TEST(Win32LibraryLoader, FailedLoadCarriesThePathAndTheSystemsReason) {
  const std::string strPath = TestSkfFile("Missing.dll");
  std::string strError;
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, &strError), nullptr);
  EXPECT_NE(strError.find(strPath), std::string::npos) << strError;
  EXPECT_NE(strError.find("(error 126)"), std::string::npos) << strError;  // ERROR_MOD_NOT_FOUND
}

// A module stays loaded when every other reference to it is released, so
// function addresses taken from it never dangle.
TEST(Win32LibraryLoader, KeepsTheModuleLoaded) {
  const std::string strPath = TestSkfFile("TestSkfNoPrvKeyDecrypt.dll");
  LibraryHandle hLibrary = SystemLibraryLoader().Load(strPath, nullptr);
  ASSERT_NE(hLibrary, nullptr);
  HMODULE hOther = ::LoadLibraryA(strPath.c_str());
  ASSERT_EQ(hOther, static_cast<HMODULE>(hLibrary));
  ::FreeLibrary(hOther);
  HMODULE hStill = nullptr;
  EXPECT_TRUE(::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, strPath.c_str(), &hStill));
  EXPECT_EQ(hStill, static_cast<HMODULE>(hLibrary));
}

}  // namespace
}  // namespace qal
