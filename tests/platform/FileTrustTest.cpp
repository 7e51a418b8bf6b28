// The ownership check on files and folders that the service trusts, against
// real files: modes, owners, links and the folders on the way. Cases with
// another owner need root to chown and are skipped without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileTrust.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody"

struct CTrustCase {
  const char* pszName;
  bool bNeedsRoot;
  // Sets up dir and returns the path to check, relative to dir.
  std::string (*fnPlant)(const CTempDir& dir);
  ETrust expected;
  const char* pszWhy;  // a part of the reason, for kRefused
};

void Make(const CTempDir& dir, const std::string& strName, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(dir.File(strName)).parent_path());
  dir.Write(strName, "x");
  chmod(dir.File(strName).c_str(), mode);
}
void Folder(const CTempDir& dir, const std::string& strName, mode_t mode) {
  std::filesystem::create_directories(dir.File(strName));
  chmod(dir.File(strName).c_str(), mode);
}

TEST(FileTrust, FilesAndTheFoldersOnTheirWay) {
  const CTrustCase cases[] = {
      {"own file, own folder", false, [](const CTempDir& d) { Make(d, "a/lib.so", 0644); return std::string("a/lib.so"); },
       ETrust::kTrusted, ""},
      {"read-only for the owner", false, [](const CTempDir& d) { Make(d, "a/lib.so", 0400); return std::string("a/lib.so"); },
       ETrust::kTrusted, ""},
      {"missing", false, [](const CTempDir& d) { Folder(d, "a", 0755); return std::string("a/lib.so"); },
       ETrust::kMissing, ""},
      {"missing folder", false, [](const CTempDir&) { return std::string("none/lib.so"); }, ETrust::kMissing, ""},
      {"group-writable file", false,
       [](const CTempDir& d) { Make(d, "a/lib.so", 0664); return std::string("a/lib.so"); }, ETrust::kRefused,
       "lib.so is writable by its group"},
      {"world-writable file", false,
       [](const CTempDir& d) { Make(d, "a/lib.so", 0646); return std::string("a/lib.so"); }, ETrust::kRefused,
       "lib.so is writable by every user"},
      {"group-writable folder", false,
       [](const CTempDir& d) {
         Make(d, "a/lib.so", 0644);
         Folder(d, "a", 0775);
         return std::string("a/lib.so");
       },
       ETrust::kRefused, "/a is writable by its group"},
      {"group-writable folder further up", false,
       [](const CTempDir& d) {
         Make(d, "a/b/c/lib.so", 0644);
         Folder(d, "a", 0770);
         return std::string("a/b/c/lib.so");
       },
       ETrust::kRefused, "/a is writable by its group"},
      {"world-writable folder with the sticky bit", false,
       [](const CTempDir& d) {
         Make(d, "t/lib.so", 0644);
         Folder(d, "t", 01777);
         return std::string("t/lib.so");
       },
       ETrust::kTrusted, ""},
      {"link in an own folder to a file in a loose one", false,
       [](const CTempDir& d) {
         Make(d, "loose/lib.so", 0644);
         Folder(d, "loose", 0777);
         Folder(d, "bin", 0755);
         std::filesystem::create_symlink(d.File("loose/lib.so"), d.File("bin/SKF_APP.so"));
         return std::string("bin/SKF_APP.so");
       },
       ETrust::kRefused, "/loose is writable by every user"},
      {"link in a loose folder to an own file", false,
       [](const CTempDir& d) {
         Make(d, "own/lib.so", 0644);
         Folder(d, "loose", 0775);
         std::filesystem::create_symlink(d.File("own/lib.so"), d.File("loose/SKF_APP.so"));
         return std::string("loose/SKF_APP.so");
       },
       ETrust::kRefused, "/loose is writable by its group"},
      {"link to an own file", false,
       [](const CTempDir& d) {
         Make(d, "own/lib.so", 0755);
         std::filesystem::create_symlink("lib.so", d.File("own/SKF_APP.so"));
         return std::string("own/SKF_APP.so");
       },
       ETrust::kTrusted, ""},
      {"link to a folder, through a world-writable folder", false,
       [](const CTempDir& d) {
         Make(d, "own/lib.so", 0644);
         Folder(d, "loose", 0777);
         std::filesystem::create_directory_symlink(d.File("own"), d.File("loose/libs"));
         return std::string("loose/libs/lib.so");
       },
       ETrust::kRefused, "/loose is writable by every user"},
      {"link to a link that sits in a world-writable folder", false,
       [](const CTempDir& d) {
         Make(d, "own/lib.so", 0644);
         Folder(d, "loose", 0777);
         Folder(d, "bin", 0755);
         std::filesystem::create_symlink(d.File("own/lib.so"), d.File("loose/hop.so"));
         std::filesystem::create_symlink(d.File("loose/hop.so"), d.File("bin/SKF_APP.so"));
         return std::string("bin/SKF_APP.so");
       },
       ETrust::kRefused, "/loose is writable by every user"},
      {"relative links and dot-dot through own folders", false,
       [](const CTempDir& d) {
         Make(d, "own/v1/lib.so", 0644);
         Folder(d, "bin", 0755);
         std::filesystem::create_directory_symlink("../own/v1", d.File("bin/current"));
         return std::string("bin/./current/../v1/lib.so");
       },
       ETrust::kTrusted, ""},
      {"link of another user in a folder with the sticky bit", true,
       [](const CTempDir& d) {
         Make(d, "own/lib.so", 0644);
         Folder(d, "t", 01777);
         std::filesystem::create_symlink(d.File("own/lib.so"), d.File("t/SKF_APP.so"));
         (void)lchown(d.File("t/SKF_APP.so").c_str(), kOtherUser, kOtherUser);
         return std::string("t/SKF_APP.so");
       },
       ETrust::kRefused, "SKF_APP.so is owned by user 65534"},
      {"a folder, not a file", false, [](const CTempDir& d) { Folder(d, "a", 0755); return std::string("a"); },
       ETrust::kRefused, "is not a regular file"},
      {"file of another user", true,
       [](const CTempDir& d) {
         Make(d, "a/lib.so", 0644);
         (void)chown(d.File("a/lib.so").c_str(), kOtherUser, kOtherUser);
         return std::string("a/lib.so");
       },
       ETrust::kRefused, "lib.so is owned by user 65534"},
      {"folder of another user", true,
       [](const CTempDir& d) {
         Make(d, "a/lib.so", 0644);
         (void)chown(d.File("a").c_str(), kOtherUser, kOtherUser);
         return std::string("a/lib.so");
       },
       ETrust::kRefused, "/a is owned by user 65534"},
  };
  for (const CTrustCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    if (c.bNeedsRoot && geteuid() != 0) continue;
    CTempDir dir;
    std::string why;
    EXPECT_EQ(CheckTrustedFile(dir.File(c.fnPlant(dir)), why), c.expected) << why;
    if (c.expected == ETrust::kRefused) {
      EXPECT_NE(why.find(c.pszWhy), std::string::npos) << why;
    }
  }
}

TEST(FileTrust, Folders) {
  CTempDir dir;
  std::string why;
  Folder(dir, "store", 0700);
  EXPECT_EQ(CheckTrustedFolder(dir.File("store"), why), ETrust::kTrusted) << why;
  EXPECT_EQ(CheckTrustedFolder(dir.File("none"), why), ETrust::kMissing);
  Folder(dir, "store", 0770);
  EXPECT_EQ(CheckTrustedFolder(dir.File("store"), why), ETrust::kRefused);
  EXPECT_NE(why.find("store is writable by its group"), std::string::npos) << why;
  Make(dir, "file", 0600);
  EXPECT_EQ(CheckTrustedFolder(dir.File("file"), why), ETrust::kRefused);
  EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
}

}  // namespace
}  // namespace qal
