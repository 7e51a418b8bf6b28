// The indented JSON reply of the key commands, byte for byte.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>


#include "protocol/ResponseBuilder.h"

namespace qal {
namespace {

using namespace std::string_literals;

CDeviceEntry Device(const std::string& manufacturer, const std::string& issuer, const std::string& label,
                    const std::string& serial) {
  return {issuer, label, manufacturer, serial};
}

TEST(BuildResponse, WritesEachCommandsMembersInKeyOrder) {
  struct Case {
    const char* name;
    unsigned nMembers;
    std::string expected;
  };
  const Case cases[] = {
      {"getcer's", kReplyCerdata,
       "{\n   \"VER\" : \"vudo2017\",\n   \"cerdata\" : \"MIIB+/==\",\n   \"errcode\" : \"0\"\n}\n"},
      {"getsig's", kReplyPinrtry | kReplySigndst,
       "{\n   \"VER\" : \"vudo2017\",\n   \"errcode\" : \"0\",\n   \"pinrtry\" : \"6\",\n"
       "   \"signdst\" : \"c2ln\"\n}\n"},
      {"verify's", kReplyPinrtry, "{\n   \"VER\" : \"vudo2017\",\n   \"errcode\" : \"0\",\n   \"pinrtry\" : \"6\"\n}\n"},
      {"usbkey's", kReplyDevices, "{\n   \"VER\" : \"vudo2017\",\n   \"devices\" : null,\n   \"errcode\" : \"0\"\n}\n"},
      {"none", 0, "{\n   \"VER\" : \"vudo2017\",\n   \"errcode\" : \"0\"\n}\n"},
  };
  for (const Case& c : cases) {
    CRequestRecord record;
    record.funname = "anything";  // the members come from the caller, never from the name
    record.errcode = "0";
    record.cerdata = "MIIB+/==";
    record.signdst = "c2ln";
    record.pinrtry = "6";
    EXPECT_EQ(BuildResponse(record, c.nMembers), c.expected) << c.name;
  }
}

TEST(BuildResponse, WritesDevicesOverSeveralLinesWithBytesUnchanged) {
  CRequestRecord record;
  record.errcode = "0";
  record.devices.push_back(Device("HSIC", "CA \"one\"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "S1"));
  record.devices.push_back(Device("SMartKey", "a\\b\x07\x1f\t", "\xC4\xE4/", std::string(32, '9')));
  const std::string expected =
      "{\n"
      "   \"VER\" : \"vudo2017\",\n"
      "   \"devices\" : [\n"
      "      {\n"
      "         \"issuer\" : \"CA \\\"one\\\"\",\n"
      "         \"label\" : \"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\",\n"
      "         \"manufacturer\" : \"HSIC\",\n"
      "         \"serialnumber\" : \"S1\"\n"
      "      },\n"
      "      {\n"
      "         \"issuer\" : \"a\\\\b\\u0007\\u001F\\t\",\n"
      "         \"label\" : \"\xC4\xE4/\",\n"
      "         \"manufacturer\" : \"SMartKey\",\n"
      "         \"serialnumber\" : \"" + std::string(32, '9') + "\"\n"
      "      }\n"
      "   ],\n"
      "   \"errcode\" : \"0\"\n"
      "}\n";
  EXPECT_EQ(BuildResponse(record, kReplyDevices), expected);
}

TEST(BuildResponse, EscapesControlBytesOfEveryTextField) {
  CRequestRecord record;
  record.errcode = "\b\f\n\r\x01\x7f";
  record.pinrtry = "";
  record.signdst = "\xFF";
  EXPECT_EQ(BuildResponse(record, kReplyPinrtry | kReplySigndst),
            "{\n   \"VER\" : \"vudo2017\",\n   \"errcode\" : \"\\b\\f\\n\\r\\u0001\x7f\",\n"
            "   \"pinrtry\" : \"\",\n   \"signdst\" : \"\xFF\"\n}\n");
}

// For plain ASCII texts the reply is exactly what jsoncpp's styled writer
// makes of the same values.
TEST(BuildResponse, MatchesTheStyledWriterForAsciiTexts) {
  const struct {
    const char* funname;
    unsigned nMembers;
  } kCommands[] = {{"getcer", kReplyCerdata},
                   {"getsig", kReplyPinrtry | kReplySigndst},
                   {"verify", kReplyPinrtry},
                   {"usbkey", kReplyDevices}};
  for (const auto& [funname, nMembers] : kCommands) {
    for (size_t count : {0u, 1u, 3u}) {
      CRequestRecord record;
      record.errcode = "0x0a000024";
      record.cerdata = "MIIBkzCCATmgAwIBAgIU";
      record.signdst = "MEQaI";
      record.pinrtry = "5";
      Json::Value root, devs;
      for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        record.devices.push_back(Device("HSIC" + n, "Issuer " + n, "Label/" + n, "SN" + n));
        Json::Value item;
        item["manufacturer"] = "HSIC" + n;
        item["issuer"] = "Issuer " + n;
        item["label"] = "Label/" + n;
        item["serialnumber"] = "SN" + n;
        devs.append(item);
      }
      std::string f = funname;
      if (f == "getsig") root["signdst"] = record.signdst;
      if (f == "getcer") root["cerdata"] = record.cerdata;
      if (f == "verify" || f == "getsig") root["pinrtry"] = record.pinrtry;
      if (f == "usbkey") root["devices"] = devs;
      root["VER"] = "vudo2017";
      root["errcode"] = record.errcode;
      Json::StyledWriter writer;
      EXPECT_EQ(BuildResponse(record, nMembers), writer.write(root)) << funname << " with " << count << " devices";
    }
  }
}

}  // namespace
}  // namespace qal
