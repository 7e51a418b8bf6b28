// Which library serves a manufacturer, and which libraries are listed, from
// the settings that config.ini gives.
#include <gtest/gtest.h>

#include "base/IniFile.h"
#include "device/DeviceConfig.h"
#include "device/LibraryChoice.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {
namespace {

CDeviceConfig FromIni(const char* szIni) {
  CIniFile ini;
  ini.Parse(szIni);
  return LoadDeviceConfig(ini);
}

const char kIni[] =
    "[libraries]\n"
    "SKF_APP=/opt/hsic/libskf.so\n"
    "Longmai=/opt/longmai/libskf.so\n"
    "smartctcapihid=ctc.so\n"  // a built-in key in another case is still the built-in one
    "Acme=acme/libskf.so\n"
    "[manufacturers]\n"
    "ACME Smart Keys Co.=acme\n"
    "Longmai Technologies=Longmai\n"
    "SMartKey=SKF_APP\n"          // a built-in name sent elsewhere
    "Lost Vendor=NoSuchLibrary\n";  // names no library: ignored

TEST(LibraryChoice, ListsTheBuiltInLibrariesThenTheOthersInFileOrder) {
  std::vector<std::pair<std::string, std::string>> vecListed;
  for (const CLibrarySlot& slot : ConfiguredLibraries(FromIni(kIni))) vecListed.emplace_back(slot.strKey, slot.strFile);
  EXPECT_EQ(vecListed, (std::vector<std::pair<std::string, std::string>>{
                           {"SKF_APP", "/opt/hsic/libskf.so"},
                           {"SmartCTCAPIHID", "ctc.so"},
                           {"MRVCACsp11_3000GM", fakes::LibFile("MRVCACsp11_3000GM")},
                           {"Longmai", "/opt/longmai/libskf.so"},
                           {"Acme", "acme/libskf.so"}}));
  EXPECT_EQ(ConfiguredLibraries(FromIni("")).size(), 3u);
}

TEST(LibraryChoice, MapsManufacturersToLibrariesIgnoringCase) {
  const CDeviceConfig config = FromIni(kIni);
  struct Case {
    const char* szManufac;
    const char* szKey;
  };
  const Case kCases[] = {
      {"ACME Smart Keys Co.", "Acme"},
      {"acme smart keys co.", "Acme"},
      {"ACME Smart Keys Co", "SKF_APP"},  // not the same text
      {"LONGMAI TECHNOLOGIES", "Longmai"},
      {"SMartKey", "SKF_APP"},
      {"Feitian Technologies Co., Ltd.", "MRVCACsp11_3000GM"},  // built-in, not mapped
      {"HSIC", "SKF_APP"},
      {"Lost Vendor", "SKF_APP"},
      {"", "SKF_APP"},
      {"Unknown", "SKF_APP"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szManufac);
    EXPECT_EQ(LibraryFor(c.szManufac, config).strKey, c.szKey);
  }
  EXPECT_EQ(LibraryFor("SMartKey", FromIni("")).strKey, "SmartCTCAPIHID");
  EXPECT_EQ(LibraryFor("acme smart keys co.", config).strFile, "acme/libskf.so");
}

// The manufacturers that lead to each library, as /diagnose names them for a
// library that is not installed: a built-in name sent elsewhere leaves its
// own library, a mapping to no library leads nowhere.
TEST(LibraryChoice, NamesTheManufacturersThatLeadToALibrary) {
  using Texts = std::vector<std::string>;
  const CDeviceConfig config = FromIni(kIni);
  EXPECT_EQ(ManufacturersFor("SKF_APP", config), (Texts{"HSIC", "SMartKey"}));
  EXPECT_EQ(ManufacturersFor("SmartCTCAPIHID", config), Texts{});
  EXPECT_EQ(ManufacturersFor("mrvcacsp11_3000gm", config), Texts{"Feitian Technologies Co., Ltd."});
  EXPECT_EQ(ManufacturersFor("Acme", config), Texts{"ACME Smart Keys Co."});
  EXPECT_EQ(ManufacturersFor("NoSuchLibrary", config), Texts{});
  EXPECT_EQ(ManufacturersFor("SmartCTCAPIHID", FromIni("")), Texts{"SMartKey"});
}

}  // namespace
}  // namespace qal
