// Reading a deciphered JSON command into the request record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "protocol/RequestReader.h"

namespace qal {
namespace {

using namespace std::string_literals;

TEST(ReadRequest, ReadsMembersAsText) {
  struct Case {
    const char* name;
    std::string json;
    std::string CRequestRecord::*field;
    std::string expected;
  };
  const Case cases[] = {
      {"string", R"({"funname":"getcer"})", &CRequestRecord::funname, "getcer"},
      {"null is empty", R"({"pincode":null})", &CRequestRecord::pincode, ""},
      {"true", R"({"devname":true})", &CRequestRecord::devname, "true"},
      {"false", R"({"devname":false})", &CRequestRecord::devname, "false"},
      {"escapes resolved", R"({"signsrc":"a\"b\\c\n\u00e4"})", &CRequestRecord::signsrc, "a\"b\\c\n\xC3\xA4"},
      {"cut at a zero byte", R"({"signsrc":"ab\u0000cd"})", &CRequestRecord::signsrc, "ab"},
      {"raw bytes kept", "{\"manufac\":\"\xC4\xE4\"}", &CRequestRecord::manufac, "\xC4\xE4"},
      {"later duplicate wins", R"({"sserial":"a","sserial":"b"})", &CRequestRecord::sserial, "b"},
      {"comments allowed", "{/* c */\"calback\":\"f\" // x\n}", &CRequestRecord::calback, "f"},
      {"text after the object ignored", R"({"errcode":"1"} {"errcode":"2"})", &CRequestRecord::errcode, "1"},
      {"callback with two l is not read", R"({"callback":"f"})", &CRequestRecord::calback, ""},
      {"names match exactly", R"({"FUNNAME":"getcer"})", &CRequestRecord::funname, ""},
      {"other members may hold anything", R"({"x":[1,{}],"pinrtry":"3"})", &CRequestRecord::pinrtry, "3"},
  };
  for (const Case& c : cases) {
    CRequestRecord record;
    ASSERT_TRUE(ReadRequest(record, c.json)) << c.name;
    EXPECT_EQ(record.*c.field, c.expected) << c.name;
  }
}

TEST(ReadRequest, SetsEveryFieldAbsentOnesEmpty) {
  CRequestRecord record;
  record.cerdata = "stale";
  ASSERT_TRUE(ReadRequest(record, R"({"funname":"getcer","manufac":"HSIC"})"));
  EXPECT_EQ(record.funname, "getcer");
  EXPECT_EQ(record.manufac, "HSIC");
  for (auto field : {&CRequestRecord::devname, &CRequestRecord::pincode, &CRequestRecord::signdst,
                     &CRequestRecord::signsrc, &CRequestRecord::errcode, &CRequestRecord::cerdata,
                     &CRequestRecord::pinrtry, &CRequestRecord::sserial, &CRequestRecord::calback}) {
    EXPECT_EQ(record.*field, "");
  }
  ASSERT_TRUE(ReadRequest(record, "{}"));
  EXPECT_EQ(record.funname, "");
}

TEST(ReadRequest, InvalidJsonLeavesTheRecordAlone) {
  for (const char* text : {"{", "{\"funname\":\"getcer}", "{\"a\" 1}", ""}) {
    CRequestRecord record;
    record.funname = "kept";
    EXPECT_FALSE(ReadRequest(record, text)) << text;
    EXPECT_EQ(record.funname, "kept") << text;
  }
}

// A number, array or object in one of the command's members ends the request;
// the members before it in reading order have been set, calback (read last) not.
TEST(ReadRequest, ThrowsForMembersThatAreNoText) {
  for (const char* json : {R"({"funname":"getsig","pinrtry":3,"calback":"f"})",
                           R"({"funname":"getsig","signsrc":["a"],"calback":"f"})",
                           R"({"funname":"getsig","sserial":{},"calback":"f"})",
                           R"({"funname":"getsig","manufac":1.5,"calback":"f"})"}) {
    CRequestRecord record;
    try {
      ReadRequest(record, json);
      ADD_FAILURE() << "no exception for " << json;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Type is not convertible to string");
    }
    EXPECT_EQ(record.funname, "getsig") << json;
    EXPECT_EQ(record.calback, "") << json;
  }
}

}  // namespace
}  // namespace qal
