// The config.ini reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/IniFile.h"

namespace qal {
namespace {

TEST(CIniFile, FindsValuesIgnoringCaseAndBlanks) {
  CIniFile ini;
  ini.Parse(
      "\xEF\xBB\xBF; comment\r\n"
      "[setting]\r\n"
      "  Port = 8080 \r\n"
      "host=127.0.0.2\n"
      "port=9999\n"  // the first one counts
      "# another comment\n"
      "[ Device ]\n"
      "defaultpin = \"12345678\"\n"
      "[libraries]\n"
      "SKF_APP=/opt/vendor/libskf.so\n"
      "junk line without equals\n");
  EXPECT_EQ(ini.GetInt("SETTING", "port", 9123), 8080u);
  EXPECT_EQ(ini.GetString("setting", "HOST", "127.0.0.1"), "127.0.0.2");
  EXPECT_EQ(ini.GetString("device", "defaultpin", "x"), "12345678");
  EXPECT_EQ(ini.GetString("libraries", "skf_app", ""), "/opt/vendor/libskf.so");
  EXPECT_EQ(ini.GetString("libraries", "SmartCTCAPIHID", "dflt"), "dflt");
  EXPECT_EQ(ini.GetInt("other", "port", 9123), 9123u);
}

// A section's keys in file order, spelled as written, blanks and dots inside
// kept; a repeated key once with its first value; a section named twice is one.
TEST(CIniFile, ListsASectionsKeysInFileOrder) {
  CIniFile ini;
  ini.Parse(
      "[manufacturers]\n"
      "  ACME Smart Keys Co. = SmartCTCAPIHID\n"
      "Feitian Technologies Co., Ltd.=Longmai\n"
      "[libraries]\n"
      "Zeta=/opt/zeta/libskf.so\n"
      "[MANUFACTURERS]\n"
      "acme smart keys co.=Other\n"
      "Beta Keys=SKF_APP\n");
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ini.Entries("Manufacturers"), (Entries{{"ACME Smart Keys Co.", "SmartCTCAPIHID"},
                                                   {"Feitian Technologies Co., Ltd.", "Longmai"},
                                                   {"Beta Keys", "SKF_APP"}}));
  EXPECT_EQ(ini.Entries("libraries"), (Entries{{"Zeta", "/opt/zeta/libskf.so"}}));
  EXPECT_TRUE(ini.Entries("setting").empty());
  EXPECT_EQ(ini.GetString("manufacturers", "ACME SMART KEYS CO.", ""), "SmartCTCAPIHID");
}

// Integers are read as Windows reads them from INI files: sign, base prefix,
// digits up to the first other character, 32-bit wrap; no digits give 0, an
// empty value the default (so "port=" does not become port 0, a port chosen
// at random).
TEST(CIniFile, ReadsIntegersTheWindowsWay) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"8080", 8080}, {"08080", 8080}, {"80x", 80}, {"x80", 0}, {"", 9123},
      {"-1", 0xFFFFFFFFu}, {"+42", 42}, {"70000", 70000}, {"4294967297", 1},
      {"0x1F90", 8080}, {"0x1f90z", 8080}, {"0X1F90", 0}, {"0o17", 15}, {"0b101", 5}, {"0o9", 0},
      {"-0x10", 0xFFFFFFF0u}, {"0x", 0},
  };
  for (const Case& c : cases) {
    CIniFile ini;
    ini.Parse(std::string("[setting]\nport=") + c.value + "\n");
    EXPECT_EQ(ini.GetInt("setting", "port", 9123), c.expected) << c.value;
  }
}

TEST(CIniFile, MissingFileGivesDefaults) {
  CIniFile ini;
  EXPECT_FALSE(ini.Load("/nonexistent/folder/config.ini"));
  EXPECT_EQ(ini.GetInt("setting", "port", 9123), 9123u);

  char path[] = "/tmp/qal-ini-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "[setting]\nport=8081\n";
  EXPECT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.GetInt("setting", "port", 9123), 8081u);
  std::remove(path);
}

}  // namespace
}  // namespace qal
