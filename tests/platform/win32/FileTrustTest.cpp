// The Windows ownership and access checks, against real files whose access
// lists the test changes: a right for everyone to change the file, to add a
// file to its folder or to write a folder further up is refused. (Wine keeps
// access lists as Unix modes, so finer rights such as DELETE alone cannot be
// set there.)
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileTrust.h"
#include "tests/fakes/win32/GrantEveryone.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

using test::GrantEveryone;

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
