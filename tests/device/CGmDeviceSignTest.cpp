// Certificate export and the signature form. OpenSSL decodes the base64
// texts, so the bytes are checked independently of the encoder under test.
#include <gtest/gtest.h>

#include "tests/device/DecodeBase64.h"
#include "tests/device/DeviceFixture.h"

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

class SignDataTest : public DeviceTest {
 protected:
  ULONG Sign(CGmDevice& device, const std::string& strData, std::string& strSignature, ULONG& ulRetry) {
    return device.SignData(reinterpret_cast<const BYTE*>(strData.data()), static_cast<ULONG>(strData.size()),
                           strSignature, ulRetry);
  }
};

// The fixed form: 0x30 0x44, then r and s each as 0x1A 0x20 and exactly 32
// bytes, whatever their top bit or leading zeros.
TEST_F(SignDataTest, WritesTheFixedSeventyByteForm) {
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
    m_skf.Reset();
    m_skf.SetSignature(c.r.data(), static_cast<ULONG>(c.r.size()), c.s.data(), static_cast<ULONG>(c.s.size()));
    auto device = MakeOpenDevice();
    std::string strSignature;
    ULONG ulRetry = 0;
    ASSERT_EQ(Sign(*device, "data", strSignature, ulRetry), SAR_OK);

    Bytes expected{0x30, 0x44, 0x1A, 0x20};
    Bytes r = Pad32(c.r), s = Pad32(c.s);
    expected.insert(expected.end(), r.begin(), r.end());
    expected.insert(expected.end(), {0x1A, 0x20});
    expected.insert(expected.end(), s.begin(), s.end());
    EXPECT_EQ(DecodeBase64(strSignature), expected);
    EXPECT_EQ(strSignature.size(), 96u);
    EXPECT_EQ(strSignature.substr(94), "==");
  }
}

// The five calls and what each receives: the stored PIN, the exported key and
// the signer ID for the hash, the data, then the digest.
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
  Bytes digest = Pattern(32, 0x40);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strDigest);
    m_skf.Reset();
    m_skf.SetDigest(digest.data());
    auto device = MakeOpenDevice();
    if (c.szUserId) device->SetUserId(c.szUserId);
    std::string strSignature;
    ULONG ulRetry = 0;
    EXPECT_EQ(Sign(*device, c.strData, strSignature, ulRetry), SAR_OK);
    EXPECT_EQ(ulRetry, 10u);
    EXPECT_EQ(m_skf.Calls(), (Calls{"SKF_VerifyPIN A1 1 20486197", "SKF_ExportPublicKey C1 1 132", c.strDigestInit,
                                    c.strDigest,
                                    "SKF_ECCSignData C1 40474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DAE1E8EFF6FD040B1219 32"}));
  }
}

// The first failure is returned at once; nothing after it is called and the
// text keeps its value. A refused PIN costs one attempt and one call.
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
      {"SKF_Digest", SAR_HASHERR, 4, 10},
      {"SKF_ECCSignData", SAR_USER_NOT_LOGGED_IN, 5, 10},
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
  }
}

}  // namespace
}  // namespace qal
