// CGmDevice over the software token library (a full SKF implementation with
// real SM2 keys), loaded by file name as a vendor library would be. OpenSSL
// judges the certificate and the signature.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/DeviceConfig.h"
#include "platform/ILibraryLoader.h"
#include "tests/device/DecodeBase64.h"
#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"

namespace qal {
namespace {

using Bytes = std::vector<unsigned char>;

// OpenSSL's SM2 verification (signer ID "1234567812345678") of strMessage
// against the certificate's key, with r and s taken from the 70-byte form.
int VerifyForm(const Bytes& cert, const std::string& strMessage, const Bytes& form) {
  // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a local copy. -2
  // marks a certificate that does not parse, apart from the 1 that means the signature matches.
  const unsigned char* p = cert.data();
  X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  if (pCert == nullptr) return -2;
  ECDSA_SIG* pSig = ECDSA_SIG_new();
  // The form is 4 leading bytes, r in bytes 4 to 35, 2 more bytes, then s in bytes 38 to 69, which
  // makes 70; the caller must check that length first. set0 hands both numbers to pSig, so freeing
  // pSig frees them too.
  ECDSA_SIG_set0(pSig, BN_bin2bn(&form[4], 32, nullptr), BN_bin2bn(&form[38], 32, nullptr));
  unsigned char* pDer = nullptr;
  int nDerLen = i2d_ECDSA_SIG(pSig, &pDer);
  EVP_MD_CTX* pMdCtx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pPkeyCtx = nullptr;
  int rc = EVP_DigestVerifyInit_ex(pMdCtx, &pPkeyCtx, "SM3", nullptr, nullptr, X509_get0_pubkey(pCert), nullptr);
  // The signer ID is hashed ahead of the message, so it has to be set before any message data goes
  // in. pPkeyCtx belongs to pMdCtx and is not freed on its own.
  if (rc == 1) rc = EVP_PKEY_CTX_set1_id(pPkeyCtx, "1234567812345678", 16);
  if (rc == 1) {
    rc = EVP_DigestVerify(pMdCtx, pDer, static_cast<size_t>(nDerLen),
                          reinterpret_cast<const unsigned char*>(strMessage.data()), strMessage.size());
  }
  EVP_MD_CTX_free(pMdCtx);
  OPENSSL_free(pDer);
  ECDSA_SIG_free(pSig);
  X509_free(pCert);
  return rc;
}

// Gives each test a scratch directory with its own library copy and token store, so a spent PIN
// attempt or an unplugged token does not reach another test. Members are destroyed in reverse
// order: the device environment goes first and the directory last.
class SoftTokenDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library file under the default vendor's name, its store beside it.
    std::string strError;
    test::CopySoftTokenLibrary(m_dir / (std::string("SKF_APP") + kSharedLibrarySuffix), strError);
    ASSERT_EQ(strError, "");
    m_strStore = m_dir / "SKF_APP.tokens";
    m_pStoreEnv = std::make_unique<test::CScopedEnv>("QAL_SOFTTOKEN_DIR", m_strStore);
    // The tests' expected counts start from this limit: 6 after a good PIN, 5 after one wrong one.
    test::InitToken(m_strStore, "SN-0001", {"--retries", "6"});
    m_pEnv = std::make_unique<CDeviceEnv>(CDeviceConfig(), SystemLibraryLoader(), m_dir.Path() + "/");
  }

  // Connects, then opens the application and then the container. The serial and manufacturer are
  // given in lower case although the token was made as SN-0001, so this also checks that letter
  // case is ignored. EXPECT is used because ASSERT cannot leave a function that returns a value;
  // after a failed step the device is still returned.
  std::unique_ptr<CGmDevice> OpenKey() {
    auto device = std::make_unique<CGmDevice>("HSIC", *m_pEnv);
    EXPECT_EQ(device->ConnectBySerial("hsic", "sn-0001"), SAR_OK) << device->BindError();
    EXPECT_EQ(device->OpenLevel(ELevel::kApplication, "moranvel"), SAR_OK);
    EXPECT_EQ(device->OpenLevel(ELevel::kContainer, "LAB_USERCERT"), SAR_OK);
    return device;
  }

  test::CScratchDir m_dir;
  std::string m_strStore;
  std::unique_ptr<test::CScopedEnv> m_pStoreEnv;
  std::unique_ptr<CDeviceEnv> m_pEnv;  // the system loader, the vendor libraries in m_dir
};

TEST_F(SoftTokenDeviceTest, SignatureVerifiesAgainstTheExportedCertificate) {
  auto device = OpenKey();
  std::string strCert;
  ASSERT_EQ(device->ExportCert(strCert, true), SAR_OK);
  // The empty message checks that a length of zero is signed and verified like any other.
  for (const std::string strMessage : {"message to sign", ""}) {
    SCOPED_TRACE(strMessage);
    std::string strSignature;
    ULONG ulRetry = 0;
    ASSERT_EQ(device->SignData(reinterpret_cast<const BYTE*>(strMessage.data()),
                               static_cast<ULONG>(strMessage.size()), strSignature, ulRetry),
              SAR_OK);
    EXPECT_EQ(ulRetry, 6u);
    Bytes form = DecodeBase64(strSignature);
    ASSERT_EQ(form.size(), 70u);
    EXPECT_EQ(Bytes(form.begin(), form.begin() + 4), (Bytes{0x30, 0x44, 0x1A, 0x20}));
    EXPECT_EQ(Bytes(form.begin() + 36, form.begin() + 38), (Bytes{0x1A, 0x20}));
    EXPECT_EQ(VerifyForm(DecodeBase64(strCert), strMessage, form), 1);
  }
}

TEST_F(SoftTokenDeviceTest, WrongPinCostsOneAttempt) {
  auto device = OpenKey();
  // The PIN is replaced once the container is open, so the refusal is expected from SignData
  // itself.
  device->SetPin("00000000");
  std::string strSignature = "before";
  ULONG ulRetry = 0;
  EXPECT_EQ(device->SignData(reinterpret_cast<const BYTE*>("x"), 1, strSignature, ulRetry), SAR_PIN_INCORRECT);
  EXPECT_EQ(ulRetry, 5u);
  // A failed signature must leave the caller's string as it was.
  EXPECT_EQ(strSignature, "before");
  // Reads the count back from the store with the command-line tool, so the lost attempt is seen in
  // the token and not just in ulRetry.
  test::CCommandResult show = test::RunSoftTokenCommand({"--store", m_strStore, "show", "--serial", "SN-0001"});
  EXPECT_NE(show.m_strOutput.find("retries left: 5"), std::string::npos) << show.m_strOutput;
}

TEST_F(SoftTokenDeviceTest, ListsThePluggedTokens) {
  test::InitToken(m_strStore, "SN-0002", {"--label", "second"});
  ASSERT_EQ(test::RunSoftTokenCommand({"--store", m_strStore, "unplug", "--serial", "SN-0001"}).m_nExit, 0);
  CGmDevice device("HSIC", *m_pEnv);
  std::vector<Struct_DEVINFO> vecDevices;
  ASSERT_EQ(device.ListDevices(vecDevices), SAR_OK);
  ASSERT_EQ(vecDevices.size(), 1u);
  EXPECT_STREQ(vecDevices[0].SerialNumber, "SN-0002");
  EXPECT_STREQ(vecDevices[0].Label, "second");
  // SN-0001 is still in the store but unplugged, so connecting to it must fail as if it were
  // absent.
  EXPECT_EQ(device.ConnectBySerial("HSIC", "SN-0001"), QAL_NO_MATCHING_DEVICE);
}

}  // namespace
}  // namespace qal
