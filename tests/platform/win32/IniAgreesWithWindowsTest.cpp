// The project's INI reader gives what Windows' own GetPrivateProfileIntA gives
// for the port setting, file by file, so config.ini means the same on both
// systems.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/IniFile.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

struct CIniCase {
  const char* pszName;
  const char* pszText;
};

const CIniCase kCases[] = {
    {"plain", "[setting]\r\nport=8080\r\n"},
    {"unix line ends", "[setting]\nport=8081\n"},
    {"blanks around", "  [setting]  \r\n  port  =  8082  \r\n"},
    {"letter case", "[SETTING]\r\nPORT=8083\r\n"},
    {"other section", "[settings]\r\nport=8084\r\n"},
    {"no key", "[setting]\r\nhost=127.0.0.1\r\n"},
    {"empty value", "[setting]\r\nport=\r\n"},
    {"trailing text", "[setting]\r\nport=8085abc\r\n"},
    {"not a number", "[setting]\r\nport=abc\r\n"},
    {"hexadecimal", "[setting]\r\nport=0x1F90\r\n"},
    {"hexadecimal, capital X", "[setting]\r\nport=0X1F90\r\n"},
    {"hexadecimal, trailing text", "[setting]\r\nport=0x1f90zz\r\n"},
    {"octal", "[setting]\r\nport=0o17\r\n"},
    {"binary", "[setting]\r\nport=0b101\r\n"},
    {"negative hexadecimal", "[setting]\r\nport=-0x10\r\n"},
    {"prefix only", "[setting]\r\nport=0x\r\n"},
    {"negative", "[setting]\r\nport=-1\r\n"},
    {"plus sign", "[setting]\r\nport=+8086\r\n"},
    {"above 16 bits", "[setting]\r\nport=74659\r\n"},
    {"above 32 bits", "[setting]\r\nport=4294967297\r\n"},
    {"first of two", "[setting]\r\nport=8087\r\nport=8088\r\n"},
    {"comment line", "[setting]\r\n;port=8089\r\nport=8090\r\n"},
    {"blank inside", "[setting]\r\nport=80 91\r\n"},
    {"empty file", ""},
};

TEST(IniAgreesWithWindows, PortSettingReadsTheSame) {
  CTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  for (const CIniCase& c : kCases) {
    dir.Write("config.ini", c.pszText);
    const std::string strPath = dir.File("config.ini");
    CIniFile ini;
    ASSERT_TRUE(ini.Load(strPath));
    const UINT nWindows = ::GetPrivateProfileIntA("setting", "port", 9123, strPath.c_str());
    EXPECT_EQ(ini.GetInt("setting", "port", 9123), nWindows) << c.pszName;
  }
}

TEST(IniAgreesWithWindows, MissingFileGivesTheDefault) {
  CTempDir dir;
  const std::string strPath = dir.File("absent.ini");
  CIniFile ini;
  EXPECT_FALSE(ini.Load(strPath));
  EXPECT_EQ(ini.GetInt("setting", "port", 9123), ::GetPrivateProfileIntA("setting", "port", 9123, strPath.c_str()));
}

}  // namespace
}  // namespace qal
