// Certificate export, the signature form and signing. OpenSSL decodes the
// base64 texts and judges every signature, independently of the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/device/DecodeBase64.h"
#include "device/SignatureForm.h"
#include "tests/device/DeviceFixture.h"
#include "tests/fakes/ReplyJudge.h"

namespace qal {
namespace {

using Bytes = std::vector<BYTE>;
using Calls = std::vector<std::string>;

Bytes Pattern(size_t nLen, BYTE first) {
  Bytes bytes(nLen);
  for (size_t i = 0; i < nLen; ++i) bytes[i] = static_cast<BYTE>(first + i * 7);
  return bytes;
}

// A value of up to 32 bytes, right-aligned in 32 bytes.
Bytes Pad32(const Bytes& value) {
  Bytes padded(32 - value.size(), 0);
  padded.insert(padded.end(), value.begin(), value.end());
  return padded;
}

class ExportCertTest : public DeviceTest {};

TEST_F(ExportCertTest, SizesTheBufferFromTheFirstAnswer) {
  constexpr ULONG kSame = TESTSKF_CERT_LENGTH;
  const Bytes signCert = Pattern(700, 0x30);
  const Bytes encCert = Pattern(500, 0x90);
  struct Case {
    const char* szName;
    bool bSign;
    std::vector<ULONG> vecResults;  // pushed results of the calls, in order
    ULONG ulQueryLen;               // reported to the size query
    ULONG ulDataLen;                // reported (and copied) on the second call
    ULONG ulResult;
    Calls vecCalls;
    size_t nCertLen;  // bytes of the chosen certificate expected (0: text unchanged)
  };
  const Case kCases[] = {
      {"signing", true, {}, kSame, kSame, SAR_OK,
       {"SKF_ExportCertificate C1 1 null 0", "SKF_ExportCertificate C1 1 buffer 700"}, 700},
      {"encryption", false, {}, kSame, kSame, SAR_OK,
       {"SKF_ExportCertificate C1 0 null 0", "SKF_ExportCertificate C1 0 buffer 500"}, 500},
      {"size as BUFFER_TOO_SMALL", true, {SAR_BUFFER_TOO_SMALL}, kSame, kSame, SAR_OK,
       {"SKF_ExportCertificate C1 1 null 0", "SKF_ExportCertificate C1 1 buffer 700"}, 700},
      {"BUFFER_TOO_SMALL without length", true, {SAR_BUFFER_TOO_SMALL}, 0, kSame, SAR_BUFFER_TOO_SMALL,
       {"SKF_ExportCertificate C1 1 null 0"}, 0},
      {"size query fails", true, {SAR_CERTNOTFOUNTERR}, kSame, kSame, SAR_CERTNOTFOUNTERR,
       {"SKF_ExportCertificate C1 1 null 0"}, 0},
      {"second answer shorter", true, {}, 800, kSame, SAR_OK,
       {"SKF_ExportCertificate C1 1 null 0", "SKF_ExportCertificate C1 1 buffer 800"}, 700},
      {"second answer longer", true, {}, 600, kSame, SAR_BUFFER_TOO_SMALL,
       {"SKF_ExportCertificate C1 1 null 0", "SKF_ExportCertificate C1 1 buffer 600"}, 0},
      {"second call fails", true, {SAR_OK, SAR_DEVICE_REMOVED}, kSame, kSame, SAR_DEVICE_REMOVED,
       {"SKF_ExportCertificate C1 1 null 0", "SKF_ExportCertificate C1 1 buffer 700"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    m_skf.SetCertificate(TRUE, signCert.data(), static_cast<ULONG>(signCert.size()));
    m_skf.SetCertificate(FALSE, encCert.data(), static_cast<ULONG>(encCert.size()));
    m_skf.SetCertificateLengths(c.ulQueryLen, c.ulDataLen);
    for (ULONG ulResult : c.vecResults) m_skf.PushResult("SKF_ExportCertificate", ulResult);
    auto device = MakeOpenDevice();

    std::string strCert = "before";
    EXPECT_EQ(device->ExportCert(strCert, c.bSign), c.ulResult);
    EXPECT_EQ(m_skf.Calls(), c.vecCalls);
    if (c.nCertLen == 0) {
      EXPECT_EQ(strCert, "before");
      continue;
    }
    const Bytes& cert = c.bSign ? signCert : encCert;
    EXPECT_EQ(DecodeBase64(strCert), Bytes(cert.begin(), cert.begin() + c.nCertLen));
    EXPECT_EQ(strCert.size(), (c.nCertLen + 2) / 3 * 4);
    EXPECT_EQ(strCert.find_first_of("\r\n"), std::string::npos);
  }
}

// The fixed form: 0x30 0x44, then r and s each as 0x1A 0x20 and exactly 32
// bytes, whatever their top bit or leading zeros.
TEST(SignatureForm, KeepsExactlyThirtyTwoBytesOfEachValue) {
  Bytes high(32, 0xFF);
  Bytes high80 = Pattern(32, 0x80);
  Bytes leadingZeros = Pattern(32, 0x11);
  leadingZeros[0] = leadingZeros[1] = 0;
  struct Case {
    const char* szName;
    Bytes r;
    Bytes s;
  };
  const Case kCases[] = {
      {"plain", Pattern(32, 0x11), Pattern(32, 0x22)},
      {"high first byte", high, high80},
      {"leading zero bytes", leadingZeros, Bytes(32, 0)},
      {"short values", Pattern(30, 0x81), Bytes{0x05}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    ECCSIGNATUREBLOB blob;
    std::memset(&blob, 0xEE, sizeof(blob));  // the high halves must not show
    Bytes r = Pad32(c.r), s = Pad32(c.s);
    std::memcpy(blob.r + 32, r.data(), 32);
    std::memcpy(blob.s + 32, s.data(), 32);
    BYTE form[kSignatureFormLen];
    BuildSignatureForm(blob, form);

    Bytes expected{0x30, 0x44, 0x1A, 0x20};
    expected.insert(expected.end(), r.begin(), r.end());
    expected.insert(expected.end(), {0x1A, 0x20});
    expected.insert(expected.end(), s.begin(), s.end());
    EXPECT_EQ(Bytes(form, form + sizeof(form)), expected);
  }
}

class SignDataTest : public DeviceTest {
 protected:
  ULONG Sign(CGmDevice& device, const std::string& strData, std::string& strSignature, ULONG& ulRetry) {
    return device.SignData(reinterpret_cast<const BYTE*>(strData.data()), static_cast<ULONG>(strData.size()),
                           strSignature, ulRetry);
  }
};

// The calls and what each receives: the stored PIN, the exported key and the
// signer ID for the hash, the data, the digest; the hash handle is closed
// before signing. OpenSSL accepts the signature under that signer ID.
TEST_F(SignDataTest, HashesUnderTheSignerIdAndSignsTheDigest) {
  struct Case {
    std::string strData;
    const char* szUserId;  // null: the default
    std::string strDigestInit;
    std::string strDigest;
  };
  const Case kCases[] = {
      {"abc", nullptr, "SKF_DigestInit D1 1 exported 1234567812345678 16 -> H1", "SKF_Digest H1 616263 3 32"},
      {"", nullptr, "SKF_DigestInit D1 1 exported 1234567812345678 16 -> H1", "SKF_Digest H1  0 32"},
      {std::string("\0\xFF", 2), "ALICE", "SKF_DigestInit D1 1 exported ALICE 5 -> H1", "SKF_Digest H1 00FF 2 32"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strDigest);
    m_skf.Reset();
    auto device = MakeOpenDevice();
    if (c.szUserId) device->SetUserId(c.szUserId);
    std::string strSignature;
    ULONG ulRetry = 0;
    EXPECT_EQ(Sign(*device, c.strData, strSignature, ulRetry), SAR_OK);
    EXPECT_EQ(ulRetry, 10u);
    Calls calls = m_skf.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 5),
              (Calls{"SKF_VerifyPIN A1 1 20486197", "SKF_ExportPublicKey C1 1 132", c.strDigestInit, c.strDigest,
                     "SKF_CloseHandle H1"}));
    EXPECT_EQ(calls[5].rfind("SKF_ECCSignData C1 ", 0), 0u) << calls[5];
    EXPECT_EQ(m_skf.OpenHashCount(), 0u);
    EXPECT_TRUE(test::VerifySm2SignatureByPoint(m_skf.SigningPoint(), strSignature, c.strData,
                                                c.szUserId ? c.szUserId : "1234567812345678"));
  }
}

// What vendor libraries get wrong, and what leaves: only a signature that
// OpenSSL accepts, else an error and no signature. The library is asked at
// most twice to sign, the PIN presented once. The environment hears once per
// library that the service re-signs, and of every refusal.
TEST_F(SignDataTest, OnlyASignatureThatVerifiesLeaves) {
  BYTE otherDigest[32];
  std::memset(otherDigest, 0x5A, sizeof(otherDigest));
  ECCPUBLICKEYBLOB notOnCurve;
  std::memset(&notOnCurve, 0, sizeof(notOnCurve));
  notOnCurve.BitLen = 256;
  notOnCurve.XCoordinate[63] = 1;
  struct Case {
    const char* szName;
    void (*script)(fakes::CTestSkfLibrary&, const BYTE*, const ECCPUBLICKEYBLOB&);
    ULONG ulResult;
    size_t nSignCalls;
    const char* szNotice;  // the last notice, or null for none
  };
  const char kResigns[] = "its signature does not verify over the standard digest SM3(Z || data)";
  const char kRefusedBadSignature[] = "\"getsig\" refused: its signature of the standard digest does not verify";
  const Case kCases[] = {
      {"standard library", [](auto&, auto, auto&) {}, SAR_OK, 1, nullptr},
      {"digest without Z", [](auto& skf, auto, auto&) { skf.SetDigestMode(TESTSKF_DIGEST_WITHOUT_Z); }, SAR_OK, 2,
       kResigns},
      {"digest of something else", [](auto& skf, auto pb, auto&) { skf.SetDigest(pb); }, SAR_OK, 2, kResigns},
      {"one wrong signature", [](auto& skf, auto, auto&) { skf.SetWrongSignatures(1); }, SAR_OK, 2, kResigns},
      {"wrong signatures only", [](auto& skf, auto, auto&) { skf.SetWrongSignatures(TESTSKF_ALWAYS); }, SAR_FAIL, 2,
       kRefusedBadSignature},
      {"no Z and wrong signatures",
       [](auto& skf, auto, auto&) {
         skf.SetDigestMode(TESTSKF_DIGEST_WITHOUT_Z);
         skf.SetWrongSignatures(TESTSKF_ALWAYS);
       },
       SAR_FAIL, 2, kRefusedBadSignature},
      {"second signing refused",
       [](auto& skf, auto, auto&) {
         skf.SetDigestMode(TESTSKF_DIGEST_WITHOUT_Z);
         skf.PushResult("SKF_ECCSignData", SAR_OK);
         skf.PushResult("SKF_ECCSignData", SAR_USER_NOT_LOGGED_IN);
       },
       SAR_USER_NOT_LOGGED_IN, 2, "\"getsig\" refused: signing the standard digest failed (0x0a00002d)"},
      {"exported key not a curve point", [](auto& skf, auto, auto& key) { skf.SetPublicKey(&key); }, SAR_FAIL, 2,
       kRefusedBadSignature},
  };
  const std::string strData = "text to sign";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_skf.Reset();
    c.script(m_skf, otherDigest, notOnCurve);
    auto device = MakeOpenDevice();
    std::vector<std::string> vecNotices;
    m_vecEnvs.back()->SetNotice([&](const std::string& strText) { vecNotices.push_back(strText); });
    std::string strSignature = "before";
    ULONG ulRetry = 0;
    EXPECT_EQ(Sign(*device, strData, strSignature, ulRetry), c.ulResult);
    if (c.szNotice == nullptr) {
      EXPECT_TRUE(vecNotices.empty());
    } else {
      ASSERT_FALSE(vecNotices.empty());
      EXPECT_NE(vecNotices.back().find(c.szNotice), std::string::npos) << vecNotices.back();
      EXPECT_NE(vecNotices.front().find(kResigns), std::string::npos) << vecNotices.front();
      EXPECT_EQ(vecNotices.back().find(m_skf.Path()), 8u) << "names the library: " << vecNotices.back();
    }
    EXPECT_EQ(CallsStartingWith("SKF_ECCSignData").size(), c.nSignCalls);
    EXPECT_EQ(CallsStartingWith("SKF_VerifyPIN").size(), 1u);
    EXPECT_EQ(ulRetry, 10u);
    EXPECT_EQ(m_skf.OpenHashCount(), 0u);
    if (c.ulResult == SAR_OK) {
      EXPECT_TRUE(test::VerifySm2SignatureByPoint(m_skf.SigningPoint(), strSignature, strData));
    } else {
      EXPECT_EQ(strSignature, "before");
    }
  }
}

// The first failure is returned at once; nothing after it is called and the
// text keeps its value. A refused PIN costs one attempt and one call. A hash
// handle, once open, is closed on every path.
// The re-signing is told once per library; each refusal is told.
TEST_F(SignDataTest, TellsOfReSigningOncePerLibrary) {
  m_skf.SetDigestMode(TESTSKF_DIGEST_WITHOUT_Z);
  auto device = MakeOpenDevice();
  std::vector<std::string> vecNotices;
  m_vecEnvs.back()->SetNotice([&](const std::string& strText) { vecNotices.push_back(strText); });
  std::string strSignature;
  ULONG ulRetry = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sign(*device, "abc", strSignature, ulRetry), SAR_OK);
  EXPECT_EQ(vecNotices.size(), 1u);
  m_skf.SetWrongSignatures(TESTSKF_ALWAYS);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Sign(*device, "abc", strSignature, ulRetry), SAR_FAIL);
  EXPECT_EQ(vecNotices.size(), 3u);
}

TEST_F(SignDataTest, StopsAtTheFirstFailure) {
  struct Case {
    const char* szFailing;  // null: a wrong PIN
    ULONG ulResult;
    size_t nCalls;
    ULONG ulRetry;
  };
  const Case kCases[] = {
      {nullptr, SAR_PIN_INCORRECT, 1, 9},
      {"SKF_VerifyPIN", SAR_PIN_LOCKED, 1, 10},
      {"SKF_ExportPublicKey", SAR_KEYNOTFOUNTERR, 2, 10},
      {"SKF_DigestInit", SAR_NOTSUPPORTYETERR, 3, 10},
      {"SKF_Digest", SAR_HASHERR, 5, 10},  // ... SKF_CloseHandle
      {"SKF_ECCSignData", SAR_USER_NOT_LOGGED_IN, 6, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.szFailing ? c.szFailing : "wrong PIN");
    m_skf.Reset();
    if (c.szFailing) m_skf.SetResult(c.szFailing, c.ulResult);
    auto device = MakeOpenDevice();
    if (!c.szFailing) device->SetPin("wrong");
    std::string strSignature = "before";
    ULONG ulRetry = 0;
    EXPECT_EQ(Sign(*device, "data", strSignature, ulRetry), c.ulResult);
    EXPECT_EQ(strSignature, "before");
    EXPECT_EQ(ulRetry, c.ulRetry);
    EXPECT_EQ(m_skf.RetriesLeft(), c.ulRetry);
    EXPECT_EQ(m_skf.CallCount(), c.nCalls);
    EXPECT_EQ(m_skf.OpenHashCount(), 0u);
  }
}

// An exception from the library while the hash handle is open still closes it.
TEST_F(SignDataTest, AnExceptionClosesTheHashHandle) {
  auto device = MakeOpenDevice();
  m_skf.ThrowOnNextCall("SKF_Digest");
  std::string strSignature;
  ULONG ulRetry = 0;
  EXPECT_THROW((void)Sign(*device, "data", strSignature, ulRetry), std::runtime_error);
  EXPECT_EQ(m_skf.OpenHashCount(), 0u);
  EXPECT_EQ(CallsStartingWith("SKF_CloseHandle"), Calls{"SKF_CloseHandle H1"});
}

// Without SKF_CloseHandle (optional) the library still binds and signs.
TEST_F(SignDataTest, SignsWithALibraryThatCannotCloseHashes) {
  fakes::CTestSkfLibrary skf(fakes::LibFile("TestSkfRequiredOnly"));
  skf.Reset();
  skf.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
  CDeviceConfig config;
  config.strSkfAppFile = fakes::LibFile("TestSkfRequiredOnly");
  CDeviceEnv env(config, SystemLibraryLoader(), fakes::TestSkfFolder());
  CGmDevice device("HSIC", env);
  ASSERT_EQ(device.ConnectBySerial("HSIC", "S1"), SAR_OK) << device.BindError();
  ASSERT_EQ(device.OpenLevel(ELevel::kApplication, "moranvel"), SAR_OK);
  ASSERT_EQ(device.OpenLevel(ELevel::kContainer, "LAB_USERCERT"), SAR_OK);
  std::string strSignature;
  ULONG ulRetry = 0;
  EXPECT_EQ(Sign(device, "data", strSignature, ulRetry), SAR_OK);
  EXPECT_TRUE(test::VerifySm2SignatureByPoint(skf.SigningPoint(), strSignature, "data"));
}

}  // namespace
}  // namespace qal
