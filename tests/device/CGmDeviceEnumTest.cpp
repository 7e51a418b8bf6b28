// Name lists, the device listing and the search for one key.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/device/DeviceFixture.h"

namespace qal {
namespace {

using Calls = std::vector<std::string>;
using Names = std::vector<std::string>;

// With the two defaults a key connects and reports its record. A fourth value in the braces sets
// the result of connecting, a fifth the result of reading the record, so a case can make either
// step fail for one key.
struct CKey {
  const char* szName;
  const char* szManufacturer;
  std::string strSerial;
  ULONG ulConnectResult = SAR_OK;
  ULONG ulInfoResult = SAR_OK;
};

// A record whose every byte is set, so a partial copy shows.
DEVINFO FullRecord(const CKey& key) {
  DEVINFO info = fakes::MakeDevInfo(key.szManufacturer, key.strSerial, "Issuer of " + std::string(key.szName),
                                    std::string("Label ") + key.szName);
  info.Version = {1, 2};
  info.HWVersion = {3, 4};
  info.FreeSpace = 0x11223344;
  info.MaxBufferSize = 0x55667788;
  std::memset(info.Reserved, 0xA5, sizeof(info.Reserved));
  return info;
}

class EnumTest : public DeviceTest {
 protected:
  // The order of the vector matters: the tests expect the keys to be listed and tried in that
  // order.
  void AddKeys(const std::vector<CKey>& vecKeys) {
    for (const CKey& key : vecKeys) m_skf.AddDevice(key.szName, FullRecord(key), key.ulConnectResult, key.ulInfoResult);
  }

  // The names passed to SKF_ConnectDev, in order.
  Names Connected() const {
    Names vecNames;
    for (const std::string& strCall : CallsStartingWith("SKF_ConnectDev ")) {
      // The prefix "SKF_ConnectDev " is 15 characters long, so the name starts at index 15 and
      // runs to the next blank. For a call starting "SKF_ConnectDev k1 " the blank is at 17, and
      // 17 - 15 = 2 characters give "k1". A key name with a blank in it would be cut short here.
      vecNames.push_back(strCall.substr(15, strCall.find(' ', 15) - 15));
    }
    return vecNames;
  }
};

// Each kind is listed below its parent: applications under device D1, containers under application
// A1. A value outside the enumeration must fail without calling the library, and names found are
// appended behind those already there.
TEST_F(EnumTest, EnumNamesAsksTheListOfItsKind) {
  struct Case {
    ELevel eKind;
    ULONG ulResult;
    Calls vecCalls;
    Names vecNames;
  };
  const Case kCases[] = {
      {ELevel::kDevice, SAR_OK, {"SKF_EnumDev 1 4096"}, {"kept", "key1"}},
      {ELevel::kApplication, SAR_OK, {"SKF_EnumApplication D1 4096"}, {"kept", "moranvel"}},
      {ELevel::kContainer, SAR_OK, {"SKF_EnumContainer A1 4096"}, {"kept", "LAB_USERCERT"}},
      {static_cast<ELevel>(3), SAR_FAIL, {}, {"kept"}},  // outside the enumeration
      {static_cast<ELevel>(-1), SAR_FAIL, {}, {"kept"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.eKind));
    m_skf.Reset();
    // The device and the application are opened first because the expected calls carry their
    // handles, D1 and A1.
    auto device = MakeOpenDevice(2);
    Names vecNames{"kept"};
    EXPECT_EQ(device->EnumNames(c.eKind, vecNames), c.ulResult);
    EXPECT_EQ(m_skf.Calls(), c.vecCalls);
    EXPECT_EQ(vecNames, c.vecNames);
  }
}

// The whole 4,096-byte buffer is walked: empty names are skipped, not taken
// as the end of the list.
TEST_F(EnumTest, NameListIsWalkedToTheEndOfTheBuffer) {
  // In the case "far behind the end" the second name starts at offset 2 + 3000 = 3002, still
  // inside the 4,096 bytes, so it must be found.
  struct Case {
    const char* szName;
    std::string strList;
    Names vecNames;
  };
  const Case kCases[] = {
      {"double NUL inside", std::string("a\0\0b\0", 5), {"a", "b"}},
      {"leading NUL", std::string("\0a\0\0", 4), {"a"}},
      {"far behind the end", std::string("a\0", 2) + std::string(3000, '\0') + std::string("b\0", 2), {"a", "b"}},
      {"empty", std::string(), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    // Both keys exist in every case, so the names in the list set below decide alone which of them
    // get connected.
    AddKeys({{"a", "HSIC", "S1"}, {"b", "HSIC", "S2"}});
    // The length is passed along because the lists contain zero bytes, at which a C string would
    // end.
    m_skf.SetNameList(0, c.strList.data(), static_cast<ULONG>(c.strList.size()));
    auto device = MakeDevice();
    std::vector<Struct_DEVINFO> vecDevices;
    EXPECT_EQ(device->ListDevices(vecDevices), SAR_OK);
    EXPECT_EQ(Connected(), c.vecNames);
    EXPECT_EQ(vecDevices.size(), c.vecNames.size());
  }
}

// A key that fails to connect or to report is left out and the result stays SAR_OK; only a failed
// enumeration is returned to the caller. Records are appended, so the one put in beforehand must
// stay first and unchanged.
TEST_F(EnumTest, ListDevicesKeepsEveryRecordThatCanBeRead) {
  struct Case {
    const char* szName;
    std::vector<CKey> vecKeys;
    ULONG ulEnumResult;
    ULONG ulResult;
    std::vector<size_t> vecListed;  // indexes into vecKeys
  };
  const Case kCases[] = {
      {"none present", {}, SAR_OK, SAR_OK, {}},
      {"three", {{"k1", "HSIC", "S1"}, {"k2", "HSIC", "S2"}, {"k3", "SMartKey", "S3"}}, SAR_OK, SAR_OK, {0, 1, 2}},
      {"second does not connect",
       {{"k1", "HSIC", "S1"}, {"k2", "HSIC", "S2", SAR_DEVICE_REMOVED}}, SAR_OK, SAR_OK, {0}},
      {"first has no record", {{"k1", "HSIC", "S1", SAR_OK, SAR_FAIL}, {"k2", "HSIC", "S2"}}, SAR_OK, SAR_OK, {1}},
      {"listing fails", {{"k1", "HSIC", "S1"}}, SAR_NOTINITIALIZEERR, SAR_NOTINITIALIZEERR, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    AddKeys(c.vecKeys);
    m_skf.SetResult("SKF_EnumDev", c.ulEnumResult);
    auto device = MakeDevice();
    std::vector<Struct_DEVINFO> vecDevices(1, FullRecord({"kept", "kept", "kept"}));
    EXPECT_EQ(device->ListDevices(vecDevices), c.ulResult);

    std::vector<DEVINFO> vecExpected(1, FullRecord({"kept", "kept", "kept"}));
    for (size_t i : c.vecListed) vecExpected.push_back(FullRecord(c.vecKeys[i]));
    ASSERT_EQ(vecDevices.size(), vecExpected.size());
    for (size_t i = 0; i < vecDevices.size(); ++i) {
      // Comparing the raw bytes also covers Reserved and the rest of each text field, so a copy
      // that stops early is noticed.
      EXPECT_EQ(std::memcmp(&vecDevices[i], &vecExpected[i], sizeof(DEVINFO)), 0) << "record " << i;
    }
    // After a failed enumeration no key may be connected, even though one is present.
    if (c.ulEnumResult != SAR_OK) {
      EXPECT_EQ(Connected(), Names());
    }
  }
}

// The first key whose manufacturer and serial number match (ASCII letter
// case ignored) is connected and the search stops; keys that fail to
// connect or to report are skipped.
TEST_F(EnumTest, ConnectBySerialTakesTheFirstMatch) {
  // A serial of 32 characters fills its field and leaves no room for a terminating zero, so the
  // comparison has to stop at the field's size.
  const std::string str32(32, 'Q');
  struct Case {
    const char* szName;
    std::vector<CKey> vecKeys;
    const char* szManufac;
    std::string strSerial;
    ULONG ulResult;
    Names vecTried;                  // SKF_ConnectDev calls, in order
    // Handles count successful connections, not keys. If k1 fails to connect, k2 becomes D1; if k1
    // connects but gives no record, k2 becomes D2. Without a match, the last key tried stays
    // connected until the object ends, hence D1 in those cases.
    const char* szConnectedAtEnd;    // the device closed when the object ends
  };
  const Case kCases[] = {
      {"second key matches", {{"k1", "HSIC", "S1"}, {"k2", "HSIC", "S2"}}, "HSIC", "S2", SAR_OK,
       {"k1", "k2"}, "D2"},
      {"letter case ignored", {{"k1", "HSIC", "abcDEF"}}, "hsic", "ABCdef", SAR_OK, {"k1"}, "D1"},
      {"same serial twice: the first wins", {{"k1", "HSIC", "S1"}, {"k2", "HSIC", "S1"}}, "HSIC", "S1", SAR_OK,
       {"k1"}, "D1"},
      {"other manufacturer", {{"k1", "SMartKey", "S1"}}, "HSIC", "S1", QAL_NO_MATCHING_DEVICE, {"k1"}, "D1"},
      {"serial is a prefix", {{"k1", "HSIC", "S12"}}, "HSIC", "S1", QAL_NO_MATCHING_DEVICE, {"k1"}, "D1"},
      {"serial is longer", {{"k1", "HSIC", "S1"}}, "HSIC", "S12", QAL_NO_MATCHING_DEVICE, {"k1"}, "D1"},
      {"serial fills its field", {{"k1", "HSIC", str32}}, "HSIC", std::string(32, 'q'), SAR_OK, {"k1"}, "D1"},
      {"first does not connect", {{"k1", "HSIC", "S1", SAR_DEVICE_REMOVED}, {"k2", "HSIC", "S1"}}, "HSIC", "S1",
       SAR_OK, {"k1", "k2"}, "D1"},
      {"first has no record", {{"k1", "HSIC", "S1", SAR_OK, SAR_FAIL}, {"k2", "HSIC", "S1"}}, "HSIC", "S1",
       SAR_OK, {"k1", "k2"}, "D2"},
      {"none present", {}, "HSIC", "S1", QAL_NO_MATCHING_DEVICE, {}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    AddKeys(c.vecKeys);
    auto device = MakeDevice();
    EXPECT_EQ(device->ConnectBySerial(c.szManufac, c.strSerial), c.ulResult);
    EXPECT_EQ(Connected(), c.vecTried);
    // Finding the key only connects the device; no application is opened at this point.
    EXPECT_EQ(CallsStartingWith("SKF_OpenApplication"), Calls());
    // Clearing the log here leaves only the calls made by the destructor. An earlier key that was
    // connected and passed over, such as D1 in the first case, must already have been closed
    // during the search, as only the final handle is expected below.
    m_skf.ClearCalls();
    device.reset();
    EXPECT_EQ(m_skf.Calls(), c.szConnectedAtEnd ? Calls{std::string("SKF_DisConnectDev ") + c.szConnectedAtEnd}
                                                : Calls());
  }
}

// The library's own code comes back instead of QAL_NO_MATCHING_DEVICE, so a caller can tell a
// failed enumeration from an absent key. The single logged call shows that the search ends there.
TEST_F(EnumTest, ConnectBySerialReportsAFailedListing) {
  AddKeys({{"k1", "HSIC", "S1"}});
  m_skf.SetResult("SKF_EnumDev", SAR_DEVICE_REMOVED);
  auto device = MakeDevice();
  EXPECT_EQ(device->ConnectBySerial("HSIC", "S1"), SAR_DEVICE_REMOVED);
  EXPECT_EQ(m_skf.Calls(), Calls{"SKF_EnumDev 1 4096"});
}

}  // namespace
}  // namespace qal
