// The messages between the service and a worker: a record survives the trip
// whole, and a payload or frame that lies about its lengths is refused; the
// shared call word names each SKF function.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <vector>

#include "device/SkfFunctionTable.h"
#include "worker/WorkerWire.h"

namespace qal {
namespace {

TEST(WorkerWire, RecordCrossesWholeAndLyingLengthsAreRefused) {
  CRequestRecord record;
  record.funname = "getsig";
  record.signsrc = std::string("a\0b", 3);
  record.pinrtry = "7";
  record.devices = {{"issuer", "label", "HSIC", "S1"}, {"", "", "", std::string(300, 'x')}};
  CWireWriter writer;
  WriteRecord(writer, record);
  const std::string strFrame = writer.Frame(EFrame::kReply);
  const std::string strPayload = strFrame.substr(5);
  CWireReader reader(strPayload);
  CRequestRecord copy;
  ASSERT_TRUE(ReadRecord(reader, copy));
  EXPECT_TRUE(reader.Complete());
  EXPECT_EQ(copy.signsrc, record.signsrc);
  EXPECT_EQ(copy.pinrtry, "7");
  ASSERT_EQ(copy.devices.size(), 2u);
  EXPECT_EQ(copy.devices[1].serialnumber, record.devices[1].serialnumber);

  struct Case {
    const char* pszName;
    std::string strPayload;
  };
  std::string strLongText = strPayload;
  strLongText[0] = '\xff';  // the first text claims more bytes than follow
  const Case cases[] = {
      {"cut short", strPayload.substr(0, strPayload.size() - 1)},
      {"a text longer than the payload", strLongText},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    CWireReader bad(c.strPayload);
    CRequestRecord out;
    EXPECT_FALSE(ReadRecord(bad, out) && bad.Complete()) << c.pszName;
  }

  const unsigned char kZero[4] = {0, 0, 0, 0}, kHuge[4] = {0x01, 0x00, 0x80, 0x00}, kOk[4] = {5, 0, 0, 0};
  uint32_t nLength = 0;
  EXPECT_FALSE(ReadFrameLength(kZero, nLength));
  EXPECT_FALSE(ReadFrameLength(kHuge, nLength));  // 8 MiB and one byte
  EXPECT_TRUE(ReadFrameLength(kOk, nLength));
  EXPECT_EQ(nLength, 5u);
}

// The shared call word names every function of the list, required and
// optional, and the library's loading; 0 and words past the list name none.
TEST(WorkerWire, CallWordNamesEachFunctionAndNothingElse) {
  std::vector<const char*> vecNames(std::begin(kRequiredSkfFunctions), std::end(kRequiredSkfFunctions));
  vecNames.insert(vecNames.end(), std::begin(kOptionalSkfFunctions), std::end(kOptionalSkfFunctions));
  vecNames.push_back("");  // loading the library
  std::set<uint32_t> setWords;
  for (const char* szName : vecNames) {
    SCOPED_TRACE(szName);
    const uint32_t nWord = CallWordOf(szName);
    EXPECT_NE(nWord, 0u);
    EXPECT_TRUE(setWords.insert(nWord).second);
    std::string strName = "stale";
    ASSERT_TRUE(FunctionOfCallWord(nWord, strName));
    EXPECT_EQ(strName, szName);
  }
  std::string strName;
  EXPECT_FALSE(FunctionOfCallWord(0, strName));
  EXPECT_FALSE(FunctionOfCallWord(*setWords.rbegin() + 1, strName));
}

}  // namespace
}  // namespace qal
