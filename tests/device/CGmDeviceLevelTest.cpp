// The device, application and container levels, the PIN and its check.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/device/DeviceFixture.h"

namespace qal {
namespace {

using Calls = std::vector<std::string>;

TEST_F(DeviceTest, DestructorClosesContainerThenApplicationThenDevice) {
  struct Case {
    int nLevels;
    Calls vecCloses;
  };
  const Case kCases[] = {
      {0, {}},
      {1, {"SKF_DisConnectDev D1"}},
      {2, {"SKF_CloseApplication A1", "SKF_DisConnectDev D1"}},
      {3, {"SKF_CloseContainer C1", "SKF_CloseApplication A1", "SKF_DisConnectDev D1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nLevels);
    m_skf.Reset();
    MakeOpenDevice(c.nLevels).reset();
    EXPECT_EQ(m_skf.Calls(), c.vecCloses);
    EXPECT_EQ(m_skf.OpenHandleCount(), 0u);
  }
}

// Opening a level again closes that level first and touches no other.
TEST_F(DeviceTest, ReopeningALevelClosesOnlyThatLevel) {
  struct Case {
    ELevel eLevel;
    const char* szName;
    Calls vecCalls;
  };
  const Case kCases[] = {
      {ELevel::kDevice, "key1", {"SKF_DisConnectDev D1", "SKF_ConnectDev key1 -> D2"}},
      {ELevel::kApplication, "other", {"SKF_CloseApplication A1", "SKF_OpenApplication D1 other -> A2"}},
      {ELevel::kContainer, "other", {"SKF_CloseContainer C1", "SKF_OpenContainer A1 other -> C2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.eLevel));
    m_skf.Reset();
    auto device = MakeOpenDevice();
    EXPECT_EQ(device->OpenLevel(c.eLevel, c.szName), SAR_OK);
    EXPECT_EQ(m_skf.Calls(), c.vecCalls);
  }
}

TEST_F(DeviceTest, UnknownLevelsChangeNothing) {
  for (int nLevel : {3, -1, 100}) {
    SCOPED_TRACE(nLevel);
    m_skf.Reset();
    auto device = MakeOpenDevice();
    // Values outside the enumeration, as a cast from a number could make them.
    EXPECT_EQ(device->OpenLevel(static_cast<ELevel>(nLevel), "x"), SAR_FAIL);
    EXPECT_EQ(device->CloseLevel(static_cast<ELevel>(nLevel)), SAR_OK);
    EXPECT_EQ(m_skf.Calls(), Calls());
    device.reset();  // the handles are still the ones first opened
    EXPECT_EQ(m_skf.Calls(),
              (Calls{"SKF_CloseContainer C1", "SKF_CloseApplication A1", "SKF_DisConnectDev D1"}));
  }
}

TEST_F(DeviceTest, ClosingAClosedLevelCallsNothing) {
  auto device = MakeOpenDevice();
  EXPECT_EQ(device->CloseLevel(ELevel::kContainer), SAR_OK);
  EXPECT_EQ(device->CloseLevel(ELevel::kContainer), SAR_OK);
  EXPECT_EQ(m_skf.Calls(), Calls{"SKF_CloseContainer C1"});
}

// A failed open returns the library's code; the levels below stay open and
// are closed at the end, the failed one is not.
TEST_F(DeviceTest, FailedOpenKeepsLowerLevels) {
  m_skf.PushResult("SKF_OpenContainer", SAR_FILE_NOT_EXIST);
  auto device = MakeOpenDevice(2);
  EXPECT_EQ(device->OpenLevel(ELevel::kContainer, "LAB_USERCERT"), SAR_FILE_NOT_EXIST);
  device.reset();
  EXPECT_EQ(m_skf.Calls(), (Calls{"SKF_OpenContainer A1 LAB_USERCERT", "SKF_CloseApplication A1",
                                  "SKF_DisConnectDev D1"}));
}

TEST_F(DeviceTest, ExceptionFromTheLibraryStillClosesEverything) {
  m_skf.ThrowOnNextCall("SKF_OpenContainer");
  EXPECT_THROW(
      {
        auto device = MakeOpenDevice(2);
        (void)device->OpenLevel(ELevel::kContainer, "LAB_USERCERT");
      },
      std::runtime_error);
  EXPECT_EQ(m_skf.Calls(), (Calls{"SKF_OpenContainer A1 LAB_USERCERT", "SKF_CloseApplication A1",
                                  "SKF_DisConnectDev D1"}));
  EXPECT_EQ(m_skf.OpenHandleCount(), 0u);
}

// What SKF_VerifyPIN receives: the configured default, or the last PIN set,
// cut to 49 bytes.
TEST_F(DeviceTest, StoresThePinCutTo49Bytes) {
  const std::string str49(49, '7');
  struct Case {
    const char* szName;
    const char* szDefaultPin;  // null: the built-in default
    const char* szSetPin;      // null: SetPin not called
    std::string strSent;
  };
  const Case kCases[] = {
      {"built-in default", nullptr, nullptr, "20486197"},
      {"configured default", "11112222", nullptr, "11112222"},
      {"set", nullptr, "123456", "123456"},
      {"empty", nullptr, "", ""},
      {"49 bytes", nullptr, "7777777777777777777777777777777777777777777777777", str49},
      {"50 bytes", nullptr, "77777777777777777777777777777777777777777777777778", str49},
      {"60 bytes", nullptr, "777777777777777777777777777777777777777777777777789012345678", str49},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    CDeviceConfig config;
    if (c.szDefaultPin) config.strDefaultPin = c.szDefaultPin;
    auto device = MakeOpenDevice(2, config);
    if (c.szSetPin) device->SetPin(c.szSetPin);
    ULONG ulRetry = 0;
    (void)device->VerifyPin(ulRetry);
    EXPECT_EQ(m_skf.Calls(), Calls{"SKF_VerifyPIN A1 1 " + c.strSent});
  }
}

// The library's result and retry count come back unchanged.
TEST_F(DeviceTest, VerifyPinReturnsTheLibrarysAnswer) {
  struct Case {
    const char* szPin;
    ULONG ulScripted;
    ULONG ulResult;
    ULONG ulRetry;
  };
  const Case kCases[] = {
      {"20486197", SAR_OK, SAR_OK, 10},
      {"wrong", SAR_OK, SAR_PIN_INCORRECT, 9},
      {"20486197", SAR_DEVICE_REMOVED, SAR_DEVICE_REMOVED, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szPin);
    m_skf.Reset();
    m_skf.SetResult("SKF_VerifyPIN", c.ulScripted);
    auto device = MakeOpenDevice(2);
    device->SetPin(c.szPin);
    ULONG ulRetry = 12345;
    EXPECT_EQ(device->VerifyPin(ulRetry), c.ulResult);
    EXPECT_EQ(ulRetry, c.ulRetry);
  }
}

}  // namespace
}  // namespace qal
