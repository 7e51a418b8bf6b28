// The Windows ownership and access checks, against real files whose access
// lists the test changes: a right for everyone to change the file, to add a
// file to its folder or to write a folder further up is refused. (Wine keeps
// access lists as Unix modes, so finer rights such as DELETE alone cannot be
// set there.)
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileTrust.h"
#include "platform/win32/Win32Text.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

// Gives everyone dwRights on strPath, beside what its access list holds.
bool GrantEveryone(const std::string& strPath, DWORD dwRights) {
  PACL pOld = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  std::wstring strWide = WideFromUtf8(strPath);
  if (::GetNamedSecurityInfoW(strWide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pOld,
                              nullptr, &pDescriptor) != ERROR_SUCCESS)
    return false;
  wchar_t szEveryone[] = L"EVERYONE";
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = dwRights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = szEveryone;
  PACL pNew = nullptr;
  bool bOk = ::SetEntriesInAclW(1, &access, pOld, &pNew) == ERROR_SUCCESS &&
             ::SetNamedSecurityInfoW(strWide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     pNew, nullptr) == ERROR_SUCCESS;
  ::LocalFree(pNew);
  ::LocalFree(pDescriptor);
  return bOk;
}

TEST(Win32FileTrust, OwnFilesPassAndOthersRightsAreRefused) {
  struct {
    const char* pszName;
    const char* pszGrantOn;  // relative to the folder; null: nothing granted
    DWORD dwRights;
    ETrust expected;
  } const kCases[] = {
      {"own file", nullptr, 0, ETrust::kTrusted},
      {"everyone may read it", "a\\config.ini", GENERIC_READ, ETrust::kTrusted},
      {"everyone may write it", "a\\config.ini", FILE_WRITE_DATA, ETrust::kRefused},
      {"everyone may add files beside it", "a", FILE_ADD_FILE, ETrust::kRefused},
      {"everyone may write a folder further up", ".", GENERIC_WRITE, ETrust::kRefused},
  };
  for (const auto& c : kCases) {
    CTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::filesystem::create_directories(dir.File("a"));
    dir.Write("a/config.ini", "[setting]\r\n");
    if (c.pszGrantOn != nullptr) {
      ASSERT_TRUE(GrantEveryone(dir.File(c.pszGrantOn), c.dwRights)) << c.pszName;
    }
    std::string strWhy;
    EXPECT_EQ(CheckTrustedFile(dir.File("a\\config.ini"), strWhy), c.expected) << c.pszName << ": " << strWhy;
    if (c.expected == ETrust::kRefused) {
      EXPECT_NE(strWhy.find("S-1-1-0"), std::string::npos) << strWhy;  // everyone
    }
  }
}

TEST(Win32FileTrust, MissingAndWrongKinds) {
  CTempDir dir;
  dir.Write("file", "x");
  std::string strWhy;
  EXPECT_EQ(CheckTrustedFile(dir.File("none.ini"), strWhy), ETrust::kMissing);
  EXPECT_EQ(CheckTrustedFile(dir.File("none\\none.ini"), strWhy), ETrust::kMissing);
  EXPECT_EQ(CheckTrustedFolder(dir.Path(), strWhy), ETrust::kTrusted) << strWhy;
  EXPECT_EQ(CheckTrustedFolder(dir.File("file"), strWhy), ETrust::kRefused);
  EXPECT_EQ(CheckTrustedFile(dir.Path(), strWhy), ETrust::kRefused);
}

}  // namespace
}  // namespace qal
