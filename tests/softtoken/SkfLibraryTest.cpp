// The real software token library (libqalsofttoken.so, qalsofttoken.dll),
// loaded by file name and driven through the SKF functions the way the device
// layer drives a vendor library; OpenSSL judges the signatures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/ChildRole.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/softtoken/FileTimes.h"

namespace qal {
namespace {

using test::CSkfLibrary;

// The PIN that opens the tokens test::InitToken makes when a test gives no other. The tests use
// values such as 000000, 111111 and 999999 as wrong ones.
constexpr char kPin[] = "20486197";
// Passed both to SKF_DigestInit and to OpenSSL's verification, each time with length 16. If the
// two sides used different IDs, the digests would differ and no signature would verify.
constexpr char kId[] = "1234567812345678";

// Gives each test a scratch folder of its own and points QAL_SOFTTOKEN_DIR at a store path in it.
// SetUp only names the store folder; a test that makes no token runs without one.
class SkfLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strStore = m_dir / "tokens";
    m_pStoreEnv = std::make_unique<test::CScopedEnv>("QAL_SOFTTOKEN_DIR", m_strStore);
  }

  // A fresh instance of the library under its own file name (the platform's suffix added).
  std::unique_ptr<CSkfLibrary> Load(const std::string& name = "SKF_APP") {
    // The name matters when a test wants more than one instance: separate files are loaded as
    // separate libraries, each with its own memory, while the store is shared.
    auto lib = std::make_unique<CSkfLibrary>(m_dir / (name + kSharedLibrarySuffix));
    EXPECT_EQ(lib->m_strError, "");
    return lib;
  }

  // The helpers from here to OpenCont report a failure without ending the test and return whatever
  // handle they hold, null if the call set none. The casts are there because the SKF functions
  // take non-const strings.
  static DEVHANDLE Connect(CSkfLibrary& lib, const std::string& serial) {
    DEVHANDLE h = nullptr;
    EXPECT_EQ(lib.SKF_ConnectDev(const_cast<char*>(serial.c_str()), &h), SAR_OK) << serial;
    return h;
  }
  static HAPPLICATION OpenApp(CSkfLibrary& lib, DEVHANDLE hDev, const char* name = "moranvel") {
    HAPPLICATION h = nullptr;
    EXPECT_EQ(lib.SKF_OpenApplication(hDev, const_cast<char*>(name), &h), SAR_OK);
    return h;
  }
  static HCONTAINER OpenCont(CSkfLibrary& lib, HAPPLICATION hApp, const char* name = "LAB_USERCERT") {
    HCONTAINER h = nullptr;
    EXPECT_EQ(lib.SKF_OpenContainer(hApp, const_cast<char*>(name), &h), SAR_OK);
    return h;
  }
  static ULONG Verify(CSkfLibrary& lib, HAPPLICATION hApp, const char* pin, ULONG& retries) {
    // Presets a count no token here can have, so a call that leaves the count unwritten cannot
    // pass for one that reported, say, 0 retries.
    retries = 0xFFFF;
    return lib.SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char*>(pin), &retries);
  }
  // The command shows text for the token (its exit code and output told otherwise).
  void ExpectShown(const std::string& serial, const std::string& text) {
    // The command runs apart from the loaded library, so its output shows what is in the store and
    // not what the library holds in memory.
    test::CCommandResult r = test::RunSoftTokenCommand({"--store", m_strStore, "show", "--serial", serial});
    EXPECT_NE(r.m_strOutput.find(text), std::string::npos) << "exit " << r.m_nExit << ":\n" << r.m_strOutput;
  }

  // Declared first and so destroyed last: the environment variable is dealt with before the
  // scratch folder object goes.
  test::CScratchDir m_dir;
  std::string m_strStore;
  std::unique_ptr<test::CScopedEnv> m_pStoreEnv;  // QAL_SOFTTOKEN_DIR names m_strStore
};

// OpenSSL's SM2 verification of message against the certificate's key, signer ID kId.
int VerifyWithCertificate(const std::vector<uint8_t>& der, const std::string& message,
                          const ECCSIGNATUREBLOB& blob) {
  // Returns 1 for a valid signature. The -2 for a certificate that cannot be parsed lets a failure
  // message tell it from a plain mismatch, which OpenSSL reports as 0.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  if (!cert) return -2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // r and s sit right-aligned in 64-byte fields, so the 32-byte values start at offset 32. The
  // signature object takes over both numbers.
  ECDSA_SIG_set0(sig, BN_bin2bn(blob.r + 32, 32, nullptr), BN_bin2bn(blob.s + 32, 32, nullptr));
  unsigned char* sigDer = nullptr;
  int sigLen = i2d_ECDSA_SIG(sig, &sigDer);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The key is borrowed from cert, so cert must stay alive until verification is done; it is freed
  // last.
  int rc = EVP_DigestVerifyInit_ex(mctx, &pctx, "SM3", nullptr, nullptr, X509_get0_pubkey(cert), nullptr);
  if (rc == 1) rc = EVP_PKEY_CTX_set1_id(pctx, kId, 16);
  if (rc == 1)
    rc = EVP_DigestVerify(mctx, sigDer, size_t(sigLen), reinterpret_cast<const uint8_t*>(message.data()),
                          message.size());
  EVP_MD_CTX_free(mctx);
  OPENSSL_free(sigDer);
  ECDSA_SIG_free(sig);
  X509_free(cert);
  return rc;
}

// The result code starts as SAR_FAIL, so a run that stops before signing, because the serial
// number was not found, cannot look like a success.
struct CSignResult {
  ULONG m_nRc = SAR_FAIL;
  std::vector<uint8_t> m_vecCert;
  ECCSIGNATUREBLOB m_sig{};
};

// The device layer's sequence: connect by enumeration, certificate, PIN,
// public key, digest with the signer ID, signature.
CSignResult SignLikeTheDeviceLayer(CSkfLibrary& lib, const std::string& serial, const std::string& message) {
  CSignResult out;
  char names[4096] = {0};
  ULONG size = sizeof names;
  EXPECT_EQ(lib.SKF_EnumDev(TRUE, names, &size), SAR_OK);
  DEVHANDLE hDev = nullptr;
  DEVINFO info;
  // Picks the token by the serial number in its device information, not by its enumerated name. A
  // handle that does not match is closed and set to null, so a null hDev after the loop means no
  // token matched.
  for (const auto& name : test::SplitNames(names, sizeof names)) {
    if (lib.SKF_ConnectDev(const_cast<char*>(name.c_str()), &hDev) != SAR_OK) continue;
    std::memset(&info, 0, sizeof info);
    if (lib.SKF_GetDevInfo(hDev, &info) == SAR_OK && serial == info.SerialNumber) break;
    lib.SKF_DisConnectDev(hDev);
    hDev = nullptr;
  }
  if (!hDev) return out;
  EXPECT_STREQ(info.Manufacturer, "HSIC");
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCont = nullptr;
  EXPECT_EQ(lib.SKF_OpenApplication(hDev, const_cast<char*>("moranvel"), &hApp), SAR_OK);
  EXPECT_EQ(lib.SKF_OpenContainer(hApp, const_cast<char*>("LAB_USERCERT"), &hCont), SAR_OK);
  ULONG certLen = 0;
  // The first call, with no buffer, only reports the certificate's length; the second fills a
  // buffer of that size.
  EXPECT_EQ(lib.SKF_ExportCertificate(hCont, TRUE, nullptr, &certLen), SAR_OK);
  out.m_vecCert.resize(certLen);
  EXPECT_EQ(lib.SKF_ExportCertificate(hCont, TRUE, out.m_vecCert.data(), &certLen), SAR_OK);
  ULONG retries = 0;
  EXPECT_EQ(lib.SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char*>(kPin), &retries), SAR_OK);
  // A correct PIN reports the full count, which is 6 for a token made without the --retries
  // option.
  EXPECT_EQ(retries, 6u);
  ECCPUBLICKEYBLOB pub{};
  ULONG pubLen = sizeof pub;
  EXPECT_EQ(lib.SKF_ExportPublicKey(hCont, TRUE, reinterpret_cast<BYTE*>(&pub), &pubLen), SAR_OK);
  EXPECT_EQ(pub.BitLen, 256u);
  // 132 bytes are the 4-byte BitLen and two 64-byte coordinate fields.
  EXPECT_EQ(pubLen, 132u);
  HANDLE hHash = nullptr;
  // Giving the public key and the ID makes the library hash Z ahead of the message. Without them
  // the digest would be plain SM3, and OpenSSL, which adds Z itself, would reject the signature.
  EXPECT_EQ(lib.SKF_DigestInit(hDev, SGD_SM3, &pub, (unsigned char*)kId, 16, &hHash), SAR_OK);
  BYTE digest[32];
  ULONG digestLen = sizeof digest;
  EXPECT_EQ(lib.SKF_Digest(hHash, (BYTE*)message.data(), ULONG(message.size()), digest, &digestLen), SAR_OK);
  out.m_nRc = lib.SKF_ECCSignData(hCont, digest, digestLen, &out.m_sig);
  // Closes from the inside out: the container, then its application, then the device. Closing the
  // device first would already end the other two handles.
  lib.SKF_CloseContainer(hCont);
  lib.SKF_CloseApplication(hApp);
  lib.SKF_DisConnectDev(hDev);
  return out;
}

TEST_F(SkfLibraryTest, SignatureVerifiesWithOpenSslAgainstTheCertificate) {
  // A second token in the store makes the sequence search by serial number instead of taking the
  // first device it finds.
  test::InitToken(m_strStore, "OTHER-1");
  test::InitToken(m_strStore, "SN20240001");
  auto lib = Load();
  // An ordinary text, an empty message, one of 5000 bytes, and one that starts with a NUL byte.
  // The last needs its explicit length 3, or the string would end before its first byte.
  const struct {
    std::string message;
  } rows[] = {{"signsrc text to sign"}, {""}, {std::string(5000, 'z')}, {std::string("\0\x01\xff", 3)}};
  for (const auto& row : rows) {
    CSignResult r = SignLikeTheDeviceLayer(*lib, "SN20240001", row.message);
    ASSERT_EQ(r.m_nRc, SAR_OK);
    // ORs the upper halves of r and s, so the result is 0 only when both padding bytes are 0.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(r.m_sig.r[i] | r.m_sig.s[i], 0) << "values are right-aligned";
    EXPECT_EQ(VerifyWithCertificate(r.m_vecCert, row.message, r.m_sig), 1) << row.message.size();
    // One added character must break verification, which shows that the check above depends on the
    // message.
    EXPECT_NE(VerifyWithCertificate(r.m_vecCert, row.message + "!", r.m_sig), 1);
  }
}

// Token files that cannot be decoded, the JSON reader's deepest nesting among
// them, cost only their own token: the neighbours still list and sign, in the
// library and in the command.
TEST_F(SkfLibraryTest, UndecodableFilesAffectOnlyTheirOwnToken) {
  test::InitToken(m_strStore, "GOOD-1");
  test::InitToken(m_strStore, "GOOD-2");
  const struct {
    const char* pszFile;
    std::string text;
  } planted[] = {
      {"DEEPARRAY.token", std::string(5000, '[')},
      {"DEEPOBJECT.token", [] {
         // Each level adds the five characters {"a": and nothing closes them, so the text is 25000
         // bytes with 5000 open objects.
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "{\"a\":";
         return s;
       }()},
      {"EMPTY.token", ""},
      {"BINARY.token", std::string("\0\xff\x01{", 4)},
  };
  // Written straight into the store with the .token extension, so both the library and the command
  // meet these files as tokens.
  for (const auto& p : planted) test::WriteWholeFile(m_strStore + "/" + p.pszFile, p.text);

  auto lib = Load();
  char names[4096] = {0};
  ULONG size = sizeof names;
  ASSERT_EQ(lib->SKF_EnumDev(TRUE, names, &size), SAR_OK);
  // Only GOOD-1 and GOOD-2 are left of six token files, and the call as a whole still succeeds.
  EXPECT_EQ(test::SplitNames(names, sizeof names).size(), 2u);
  CSignResult r = SignLikeTheDeviceLayer(*lib, "GOOD-2", "neighbour");
  ASSERT_EQ(r.m_nRc, SAR_OK);
  EXPECT_EQ(VerifyWithCertificate(r.m_vecCert, "neighbour", r.m_sig), 1);

  test::CCommandResult list = test::RunSoftTokenCommand({"--store", m_strStore, "list"});
  // The exit code is not required to be 0, since the listing contains errors. Codes from 128 up
  // are the usual report of a process ended by a signal, such as 139 for signal 11.
  EXPECT_LT(list.m_nExit, 128) << "the command must not crash\n" << list.m_strOutput;
  for (const auto& p : planted)
    EXPECT_NE(list.m_strOutput.find(std::string(p.pszFile) + ": error:"), std::string::npos) << list.m_strOutput;
  EXPECT_NE(list.m_strOutput.find("GOOD-1\tHSIC"), std::string::npos) << list.m_strOutput;
  EXPECT_NE(list.m_strOutput.find("GOOD-2\tHSIC"), std::string::npos) << list.m_strOutput;
  // The damaged neighbours must not have cost this token a PIN attempt.
  ExpectShown("GOOD-1", "retries left: 6");
}

TEST_F(SkfLibraryTest, DigestMatchesThePublishedExampleAndPlainSm3) {
  test::InitToken(m_strStore, "KAT");
  auto lib = Load();
  DEVHANDLE hDev = Connect(*lib, "KAT");
  ECCPUBLICKEYBLOB pub{};
  pub.BitLen = 256;
  const uint8_t x[32] = {0x09, 0xF9, 0xDF, 0x31, 0x1E, 0x54, 0x21, 0xA1, 0x50, 0xDD, 0x7D, 0x16, 0x1E, 0x4B, 0xC5, 0xC6,
                         0x72, 0x17, 0x9F, 0xAD, 0x18, 0x33, 0xFC, 0x07, 0x6B, 0xB0, 0x8F, 0xF3, 0x56, 0xF3, 0x50, 0x20};
  const uint8_t y[32] = {0xCC, 0xEA, 0x49, 0x0C, 0xE2, 0x67, 0x75, 0xA5, 0x2D, 0xC6, 0xEA, 0x71, 0x8C, 0xC1, 0xAA, 0x60,
                         0x0A, 0xED, 0x05, 0xFB, 0xF3, 0x5E, 0x08, 0x4A, 0x66, 0x32, 0xF6, 0x07, 0x2D, 0xA9, 0xAD, 0x13};
  const uint8_t e[32] = {0xF0, 0xB4, 0x3E, 0x94, 0xBA, 0x45, 0xAC, 0xCA, 0xAC, 0xE6, 0x92, 0xED, 0x53, 0x43, 0x82, 0xEB,
                         0x17, 0xE6, 0xAB, 0x5A, 0x19, 0xCE, 0x7B, 0x31, 0xF4, 0x48, 0x6F, 0xDF, 0xC0, 0xD2, 0x86, 0x40};
  // The coordinates go into the right half of their 64-byte fields; the initialiser of pub has
  // already zeroed the left half.
  std::memcpy(pub.XCoordinate + 32, x, 32);
  std::memcpy(pub.YCoordinate + 32, y, 32);
  std::string msg = "message digest";
  HANDLE hHash = nullptr;
  ASSERT_EQ(lib->SKF_DigestInit(hDev, SGD_SM3, &pub, (unsigned char*)kId, 16, &hHash), SAR_OK);
  BYTE out[32] = {0};
  ULONG len = 0;
  // A call without an output buffer reports the length and leaves the hash object usable. The same
  // holds for the call with 31 bytes below, which is refused and sets len to 32, so that the next
  // call can pass len unchanged.
  EXPECT_EQ(lib->SKF_Digest(hHash, (BYTE*)msg.data(), ULONG(msg.size()), nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 32u);
  len = 31;
  EXPECT_EQ(lib->SKF_Digest(hHash, (BYTE*)msg.data(), ULONG(msg.size()), out, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(lib->SKF_Digest(hHash, (BYTE*)msg.data(), ULONG(msg.size()), out, &len), SAR_OK);
  EXPECT_EQ(0, std::memcmp(out, e, 32));
  // The successful call above finished the hash object, so it cannot produce a second digest. Its
  // handle stays valid all the same and still has to be closed.
  EXPECT_EQ(lib->SKF_Digest(hHash, (BYTE*)msg.data(), ULONG(msg.size()), out, &len), SAR_HASHOBJERR);
  EXPECT_EQ(lib->SKF_CloseHandle(hHash), SAR_OK);

  // Without a key: plain SM3.
  ASSERT_EQ(lib->SKF_DigestInit(hDev, SGD_SM3, nullptr, nullptr, 0, &hHash), SAR_OK);
  len = 32;
  ASSERT_EQ(lib->SKF_Digest(hHash, (BYTE*)msg.data(), ULONG(msg.size()), out, &len), SAR_OK);
  unsigned char expected[32];
  unsigned int n = 0;
  // OpenSSL's SM3 of the message alone is the reference here, as no Z is hashed when no key is
  // given.
  ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected, &n, EVP_sm3(), nullptr), 1);
  EXPECT_EQ(0, std::memcmp(out, expected, 32));
  EXPECT_EQ(lib->SKF_DigestInit(hDev, 2 /* not SM3 */, nullptr, nullptr, 0, &hHash), SAR_NOTSUPPORTYETERR);
}

TEST_F(SkfLibraryTest, WrongPinsLockAndTheLockOutlivesTheLibraryInstance) {
  test::InitToken(m_strStore, "LOCK", {"--retries", "3"});
  {
    // This instance lives only in the inner block. It is gone before the second one is loaded, so
    // the lock can reach that one only through the store.
    auto lib = Load("first");
    HAPPLICATION hApp = OpenApp(*lib, Connect(*lib, "LOCK"));
    ULONG retries = 0;
    // With 3 retries the wrong PINs take the count to 2, then 1, and the empty PIN further down
    // takes it to 0.
    EXPECT_EQ(Verify(*lib, hApp, "000000", retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(Verify(*lib, hApp, "000000", retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 1u);
    // SKF_GetPINInfo reads the counts without an attempt; the SO PIN has none.
    ULONG ulMax = 0, ulLeft = 0;
    BOOL bDefault = TRUE;
    EXPECT_EQ(lib->SKF_GetPINInfo(hApp, USER_TYPE, &ulMax, &ulLeft, &bDefault), SAR_OK);
    EXPECT_EQ(ulMax, 3u);
    EXPECT_EQ(ulLeft, 1u);
    EXPECT_EQ(bDefault, FALSE);
    // Asking twice must give the same count, as a query that used up an attempt would show 0 here.
    EXPECT_EQ(lib->SKF_GetPINInfo(hApp, USER_TYPE, &ulMax, &ulLeft, &bDefault), SAR_OK);
    EXPECT_EQ(ulLeft, 1u);
    EXPECT_EQ(lib->SKF_GetPINInfo(hApp, ADMIN_TYPE, &ulMax, &ulLeft, &bDefault), SAR_NOTSUPPORTYETERR);
    // An empty PIN is an attempt like any other and uses up the last retry.
    EXPECT_EQ(Verify(*lib, hApp, "", retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 0u);
    // Even the right PIN is refused once no retry is left, and the answer is SAR_PIN_LOCKED
    // instead of SAR_PIN_INCORRECT.
    EXPECT_EQ(Verify(*lib, hApp, kPin, retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
  }
  ExpectShown("LOCK", "retries left: 0");
  ExpectShown("LOCK", "locked");
  auto fresh = Load("second");
  HAPPLICATION hApp = OpenApp(*fresh, Connect(*fresh, "LOCK"));
  ULONG retries = 0;
  EXPECT_EQ(Verify(*fresh, hApp, kPin, retries), SAR_PIN_LOCKED);
  EXPECT_EQ(retries, 0u);
  // The command unblocks the token and sets a new PIN while the library still has the application
  // open. The calls below use that same handle, so they show that the library goes by the changed
  // store.
  auto r = test::RunSoftTokenCommand({"--store", m_strStore, "unblock", "--serial", "LOCK", "--pin", "654321"});
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;
  // The former PIN now counts as wrong and takes the restored 3 retries to 2. The new PIN then
  // brings the count back to 3.
  EXPECT_EQ(Verify(*fresh, hApp, kPin, retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 2u);
  EXPECT_EQ(Verify(*fresh, hApp, "654321", retries), SAR_OK);
  EXPECT_EQ(retries, 3u);
  ExpectShown("LOCK", "retries left: 3");
}

// Opens the same application twice on one device. The verified state belongs to the handle that
// passed the PIN, so the container opened through hOther still cannot sign.
TEST_F(SkfLibraryTest, SigningNeedsTheVerifiedPinOnThatApplicationHandle) {
  test::InitToken(m_strStore, "LOGIN");
  auto lib = Load();
  DEVHANDLE hDev = Connect(*lib, "LOGIN");
  HAPPLICATION hApp = OpenApp(*lib, hDev), hOther = OpenApp(*lib, hDev);
  HCONTAINER hCont = OpenCont(*lib, hApp), hOtherCont = OpenCont(*lib, hOther);
  BYTE digest[32] = {1, 2, 3};
  ECCSIGNATUREBLOB sig;
  // A well-formed digest is refused before any PIN has been verified, so the refusal comes from
  // the login state and not from the input.
  EXPECT_EQ(lib->SKF_ECCSignData(hCont, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  ULONG retries = 0;
  EXPECT_EQ(Verify(*lib, hApp, "111111", retries), SAR_PIN_INCORRECT);
  EXPECT_EQ(retries, 5u);
  // The count must be in the store by the time the call returns, since the command reads it from
  // another process.
  ExpectShown("LOGIN", "retries left: 5");
  EXPECT_EQ(Verify(*lib, hApp, kPin, retries), SAR_OK);
  // One wrong attempt left 5 retries; the right PIN restores all 6.
  EXPECT_EQ(retries, 6u);
  ExpectShown("LOGIN", "retries left: 6");
  EXPECT_EQ(lib->SKF_ECCSignData(hCont, digest, 32, &sig), SAR_OK);
  // The PIN is verified at this point, so the digest length, 31 instead of 32, is the only thing
  // wrong with the call.
  EXPECT_EQ(lib->SKF_ECCSignData(hCont, digest, 31, &sig), SAR_INDATALENERR);
  EXPECT_EQ(lib->SKF_ECCSignData(hOtherCont, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  // A failed attempt ends the verified state.
  EXPECT_EQ(Verify(*lib, hApp, "111111", retries), SAR_PIN_INCORRECT);
  // The same call succeeded a few lines up; the only change since is the wrong PIN on hApp.
  EXPECT_EQ(lib->SKF_ECCSignData(hCont, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(lib->SKF_VerifyPIN(hApp, 7, const_cast<char*>(kPin), &retries), SAR_USER_TYPE_INVALID);
  EXPECT_EQ(lib->SKF_VerifyPIN(hApp, USER_TYPE, nullptr, &retries), SAR_INVALIDPARAMERR);
}

// The child roles of the test below: kAttempts wrong PINs, through a copy
// of the library (arguments: the copy's path and the serial number; the store
// comes from QAL_SOFTTOKEN_DIR) or through the command (the store and the
// serial number). The exit code counts the attempts that were not refused
// as wrong; 10: the token could not be opened.
constexpr int kAttempts = 4;

// The 10 for a failed setup cannot be mistaken for a count, because at most kAttempts, that is 4,
// attempts can go wrong.
int GuessThroughTheLibrary(const std::vector<std::string>& args) {
  if (args.size() != 2) return 10;
  CSkfLibrary lib(args[0]);
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  // The load error is tested first, so no function is called in a library that failed to load, and
  // the application is opened only on a connected device.
  if (!lib.m_strError.empty() || lib.SKF_ConnectDev(const_cast<char*>(args[1].c_str()), &hDev) != SAR_OK ||
      lib.SKF_OpenApplication(hDev, const_cast<char*>("moranvel"), &hApp) != SAR_OK)
    return 10;
  int bad = 0;
  for (int i = 0; i < kAttempts; ++i) {
    ULONG retries = 0;
    // The comparison is made before the addition, so each attempt adds 1 when the answer is
    // anything but SAR_PIN_INCORRECT, a lock included.
    bad += lib.SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char*>("999999"), &retries) != SAR_PIN_INCORRECT;
  }
  return bad;
}

// The command exits with 1 for a wrong PIN, so any other exit code, success among them, is added
// to the count.
int GuessThroughTheCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) return 10;
  int bad = 0;
  for (int i = 0; i < kAttempts; ++i)
    bad += test::RunSoftTokenCommand({"--store", args[0], "verify", "--serial", args[1], "--pin", "999999"})
               .m_nExit != 1;
  return bad;
}

// The initialiser registers both roles during static initialisation, before any test runs. The
// names must match those given to test::StartChildRole below.
const bool kGuessersRegistered = test::RegisterChildRole("guess-through-library", GuessThroughTheLibrary) &&
                                 test::RegisterChildRole("guess-through-command", GuessThroughTheCommand);

// Processes through the library and through the command try wrong PINs at
// once; every attempt must be counted.
TEST_F(SkfLibraryTest, ConcurrentPinAttemptsFromProcessesAreAllCounted) {
  // 60 retries are more than the 24 attempts made in total, so the token never locks and each
  // attempt can be answered as wrong.
  test::InitToken(m_strStore, "RACE", {"--retries", "60"});
  constexpr int kLibraryProcs = 4, kCommandProcs = 2;
  // All six processes are started before the first is waited for, so their attempts can overlap.
  // Waiting inside the starting loops would run them one after another and test nothing about
  // concurrency.
  std::vector<test::CTestProcess> procs;
  for (int p = 0; p < kLibraryProcs; ++p)
    procs.push_back(test::StartChildRole(
        "guess-through-library", {m_dir / ("race" + std::to_string(p) + kSharedLibrarySuffix), "RACE"}));
  for (int p = 0; p < kCommandProcs; ++p)
    procs.push_back(test::StartChildRole("guess-through-command", {m_strStore, "RACE"}));
  for (test::CTestProcess& proc : procs) {
    ASSERT_TRUE(proc.Started());
    EXPECT_EQ(proc.Wait(), 0) << "attempts not counted as wrong, or 10: the token could not be opened";
  }
  // 6 processes with 4 attempts each make 24, so 60 - 24 = 36 retries must remain. A lost update
  // between two processes would leave a higher number. The line break in the searched text ends
  // the number, so a longer one that starts with 36 does not match.
  const int expected = 60 - (kLibraryProcs + kCommandProcs) * kAttempts;
  ExpectShown("RACE", "retries left: " + std::to_string(expected) + "\n");
}

TEST_F(SkfLibraryTest, ForgedStaleAndMistypedHandlesAreRefused) {
  test::InitToken(m_strStore, "H");
  auto lib = Load();
  DEVHANDLE hDev = Connect(*lib, "H");
  HAPPLICATION hApp = OpenApp(*lib, hDev);
  HCONTAINER hCont = OpenCont(*lib, hApp);
  // Null, a tiny value, an arbitrary number, the address of a live object that is no handle, and
  // all bits set. Following such a value as a pointer could crash, so the library has to recognise
  // its handles without doing that.
  std::vector<HANDLE> bad = {nullptr, reinterpret_cast<HANDLE>(0x1), reinterpret_cast<HANDLE>(0xdeadbeefcafe),
                             reinterpret_cast<HANDLE>(&bad), reinterpret_cast<HANDLE>(~uintptr_t(0))};
  BYTE buf[4096];
  ULONG len = sizeof buf;
  DEVINFO info;
  ECCSIGNATUREBLOB sig;
  ECCPUBLICKEYBLOB pub{};
  pub.BitLen = 256;
  HANDLE out = nullptr;
  // Passes one handle to eleven functions, whatever kind of handle each expects. The other
  // arguments are well formed, so the answer must come from the handle. len is set anew for each
  // round, as it also serves as the retry count of SKF_VerifyPIN.
  auto checkAll = [&](HANDLE h, const char* what) {
    len = sizeof buf;
    EXPECT_EQ(lib->SKF_GetDevInfo(h, &info), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_EnumApplication(h, (LPSTR)buf, &len), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_OpenApplication(h, const_cast<char*>("moranvel"), &out), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_VerifyPIN(h, USER_TYPE, const_cast<char*>(kPin), &len), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_EnumContainer(h, (LPSTR)buf, &len), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_OpenContainer(h, const_cast<char*>("LAB_USERCERT"), &out), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_ExportCertificate(h, TRUE, buf, &len), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_ExportPublicKey(h, TRUE, buf, &len), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_ECCSignData(h, buf, 32, &sig), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_DigestInit(h, SGD_SM3, &pub, (unsigned char*)kId, 16, &out), SAR_INVALIDHANDLEERR) << what;
    EXPECT_EQ(lib->SKF_Digest(h, buf, 3, buf, &len), SAR_INVALIDHANDLEERR) << what;
  };
  for (HANDLE h : bad) checkAll(h, "forged");
  // These handles are live but of the wrong kind: an application passed as a container, a device
  // as an application, a container as a device. Being known to the library is not enough; the kind
  // must match too.
  EXPECT_EQ(lib->SKF_CloseContainer(hApp), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(lib->SKF_CloseApplication(hDev), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(lib->SKF_DisConnectDev(hCont), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(lib->SKF_GetDevInfo(hApp, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(lib->SKF_ExportCertificate(hApp, TRUE, buf, &len), SAR_INVALIDHANDLEERR);
  // Closing the device ends its application and container handles.
  EXPECT_EQ(lib->SKF_DisConnectDev(hDev), SAR_OK);
  // A second close of the same handle is refused and does not end anything else.
  EXPECT_EQ(lib->SKF_DisConnectDev(hDev), SAR_INVALIDHANDLEERR);
  // Only hDev was closed, yet hApp and hCont must be refused as well, since they were opened
  // through it.
  for (HANDLE h : {hDev, hApp, hCont}) checkAll(h, "stale");
}

TEST_F(SkfLibraryTest, UnpluggedTokenIsNotEnumeratedNorConnectable) {
  test::InitToken(m_strStore, "PLUG-A");
  test::InitToken(m_strStore, "PLUG-B");
  auto lib = Load();
  // Connected before the token is unplugged, so that the test can follow an open handle through
  // unplugging and plugging in.
  DEVHANDLE hB = Connect(*lib, "PLUG-B");
  ASSERT_EQ(test::RunSoftTokenCommand({"--store", m_strStore, "unplug", "--serial", "PLUG-B"}).m_nExit, 0);
  char names[256];
  ULONG size = sizeof names;
  ASSERT_EQ(lib->SKF_EnumDev(TRUE, names, &size), SAR_OK);
  EXPECT_EQ(test::SplitNames(names, size), std::vector<std::string>{"PLUG-A"});
  size = sizeof names;
  // TRUE lists only the tokens that are plugged in; FALSE lists the unplugged one as well.
  ASSERT_EQ(lib->SKF_EnumDev(FALSE, names, &size), SAR_OK);
  EXPECT_EQ(test::SplitNames(names, size), (std::vector<std::string>{"PLUG-A", "PLUG-B"}));
  DEVHANDLE h = nullptr;
  EXPECT_EQ(lib->SKF_ConnectDev(const_cast<char*>("PLUG-B"), &h), SAR_DEVICE_REMOVED);
  // A serial number the store has never held gets the same answer as an unplugged token.
  EXPECT_EQ(lib->SKF_ConnectDev(const_cast<char*>("NO-SUCH"), &h), SAR_DEVICE_REMOVED);
  DEVINFO info;
  EXPECT_EQ(lib->SKF_GetDevInfo(hB, &info), SAR_DEVICE_REMOVED);
  HAPPLICATION hApp = nullptr;
  EXPECT_EQ(lib->SKF_OpenApplication(hB, const_cast<char*>("moranvel"), &hApp), SAR_DEVICE_REMOVED);
  ASSERT_EQ(test::RunSoftTokenCommand({"--store", m_strStore, "plug", "--serial", "PLUG-B"}).m_nExit, 0);
  // Unplugging did not end the handle: the same hB works again once the token is back, without a
  // new connection.
  EXPECT_EQ(lib->SKF_GetDevInfo(hB, &info), SAR_OK);
  ExpectShown("PLUG-B", "plugged in");
}

// Sets the modification times of the folder and of its token files an hour
// back, as on a running system where nothing has changed for a while: the
// library then keeps its listing and its decoded files.
void Settle(const std::string& folder) {
  // Only the folder and its .token files are aged; other files in the store keep their times. A
  // failed ASSERT here marks the test as failed but returns only from this helper, so the calling
  // test goes on.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".token") {
      ASSERT_TRUE(test::SetTimesAnHourBack(entry.path().string())) << entry.path();
    }
  }
  ASSERT_TRUE(test::SetTimesAnHourBack(folder));
}

// What the command changes in another process shows in the library's next
// call, whether the library had kept its listing (a settled folder) or the
// folder had just changed.
TEST_F(SkfLibraryTest, CommandChangesAreSeenByTheNextEnumeration) {
  // Runs the whole sequence twice, each time with its own store and its own library file, so
  // nothing kept in the first pass can help the second.
  for (bool bSettled : {true, false}) {
    SCOPED_TRACE(bSettled ? "settled folder" : "fresh folder");
    const std::string store = m_dir / (bSettled ? "settled" : "fresh");
    // Replaces the fixture's store for this pass; the library and the child commands must look at
    // the same folder.
    test::CScopedEnv storeEnv("QAL_SOFTTOKEN_DIR", store);
    test::InitToken(store, "ENUM-A");
    test::InitToken(store, "ENUM-B");
    auto lib = Load(bSettled ? "settled" : "fresh");
    auto enumerate = [&] {
      char names[256];
      ULONG size = sizeof names;
      EXPECT_EQ(lib->SKF_EnumDev(TRUE, names, &size), SAR_OK);
      return test::SplitNames(names, size);
    };
    // Puts the store option in front of the given arguments and returns only the exit code.
    auto command = [&](const std::vector<std::string>& args) {
      std::vector<std::string> full = {"--store", store};
      full.insert(full.end(), args.begin(), args.end());
      return test::RunSoftTokenCommand(full).m_nExit;
    };
    using Names = std::vector<std::string>;
    struct Step {
      std::vector<std::string> args;
      int exit;
      Names expected;
    };
    // Each step builds on the store left by the one before. The last changes no names but rewrites
    // a token's retry count, so the list must stay the same although a file has changed.
    const Step steps[] = {
        {{"unplug", "--serial", "ENUM-B"}, 0, {"ENUM-A"}},
        {{"plug", "--serial", "ENUM-B"}, 0, {"ENUM-A", "ENUM-B"}},
        {{"init", "--serial", "ENUM-C"}, 0, {"ENUM-A", "ENUM-B", "ENUM-C"}},
        {{"delete", "--serial", "ENUM-A"}, 0, {"ENUM-B", "ENUM-C"}},
        {{"verify", "--serial", "ENUM-C", "--pin", "999999"}, 1, {"ENUM-B", "ENUM-C"}},
    };
    Names before = {"ENUM-A", "ENUM-B"};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.args[0]);
      // Has to be repeated before each step, because the previous command has just given the
      // folder or a file a new time.
      if (bSettled) Settle(store);
      // Enumerates twice before the command: the first call gives the library a chance to keep the
      // listing, and the second must answer the same. The call after the command then shows
      // whether a kept listing was dropped.
      EXPECT_EQ(enumerate(), before);
      EXPECT_EQ(enumerate(), before);
      EXPECT_EQ(command(step.args), step.exit);
      EXPECT_EQ(enumerate(), step.expected);
      before = step.expected;
    }
    // The wrong PIN of the command counts: the library sees one retry fewer,
    // and its own wrong attempt counts on top of it.
    if (bSettled) Settle(store);
    DEVHANDLE hDev = Connect(*lib, "ENUM-C");
    HAPPLICATION hApp = OpenApp(*lib, hDev);
    ULONG maxRetries = 0, retriesLeft = 0;
    BOOL bDefault = TRUE;
    EXPECT_EQ(lib->SKF_GetPINInfo(hApp, USER_TYPE, &maxRetries, &retriesLeft, &bDefault), SAR_OK);
    // ENUM-C was made with 6 retries and lost one to the verify step above.
    EXPECT_EQ(retriesLeft, 5u);
    EXPECT_EQ(command({"verify", "--serial", "ENUM-C", "--pin", "999999"}), 1);
    EXPECT_EQ(lib->SKF_GetPINInfo(hApp, USER_TYPE, &maxRetries, &retriesLeft, &bDefault), SAR_OK);
    // The application was already open when the command made its wrong attempt, so the count must
    // be read again for this call: 5 becomes 4.
    EXPECT_EQ(retriesLeft, 4u);
    ULONG retries = 0;
    EXPECT_EQ(Verify(*lib, hApp, "999999", retries), SAR_PIN_INCORRECT);
    // The library's own attempt starts from the 4 the command left. Working from an older count
    // would give 4 or 5 here and wipe out the command's attempt.
    EXPECT_EQ(retries, 3u);
    const std::string shown = test::RunSoftTokenCommand({"--store", store, "show", "--serial", "ENUM-C"}).m_strOutput;
    EXPECT_NE(shown.find("retries left: 3\n"), std::string::npos) << shown;
    // Unplugged by the command: the open device handle sees it at once.
    if (bSettled) Settle(store);
    DEVINFO info;
    // Uses the handle once in the settled state, so that whatever the library keeps about the
    // token is in place before the command unplugs it.
    EXPECT_EQ(lib->SKF_GetDevInfo(hDev, &info), SAR_OK);
    EXPECT_EQ(command({"unplug", "--serial", "ENUM-C"}), 0);
    EXPECT_EQ(lib->SKF_GetDevInfo(hDev, &info), SAR_DEVICE_REMOVED);
    lib->SKF_DisConnectDev(hDev);
  }
}

TEST_F(SkfLibraryTest, NameListsFollowTheSizeProtocol) {
  test::InitToken(m_strStore, "N1");
  test::InitToken(m_strStore, "N22");
  test::WriteWholeFile(m_strStore + "/N3.token", "not a token");  // skipped, the others still listed
  auto lib = Load();
  // Each name ends with a NUL and the list with one more: 3 + 4 + 1 = 8 bytes. The length must be
  // given, or the string would stop after "N1".
  const std::string expected("N1\0N22\0\0", 8);
  ULONG size = 0;
  EXPECT_EQ(lib->SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, expected.size());
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  // One byte short is the closest case to fitting. The call must refuse it and still set size to
  // the 8 bytes needed.
  size = ULONG(expected.size() - 1);
  EXPECT_EQ(lib->SKF_EnumDev(TRUE, buf, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
  size = sizeof buf;
  ASSERT_EQ(lib->SKF_EnumDev(TRUE, buf, &size), SAR_OK);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::string(buf, expected.size()), expected);
  for (size_t i = expected.size(); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0) << "the rest is zero-filled";
  DEVHANDLE h = nullptr;
  // The damaged token is missing from the list, but connecting to it by name says that its file
  // cannot be read. An unknown serial number would get SAR_DEVICE_REMOVED instead.
  EXPECT_EQ(lib->SKF_ConnectDev(const_cast<char*>("N3"), &h), SAR_READFILEERR);

  DEVHANDLE hDev = Connect(*lib, "N1");
  size = 0;
  EXPECT_EQ(lib->SKF_EnumApplication(hDev, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 10u);  // "moranvel" NUL NUL
  size = sizeof buf;
  ASSERT_EQ(lib->SKF_EnumApplication(hDev, buf, &size), SAR_OK);
  EXPECT_EQ(std::string(buf, 10), std::string("moranvel\0\0", 10));
  HAPPLICATION hApp = OpenApp(*lib, hDev);
  // Too small on purpose: the call must replace the 5 with the size needed, 12 characters of
  // LAB_USERCERT and two NULs, 14 in all.
  size = 5;
  EXPECT_EQ(lib->SKF_EnumContainer(hApp, buf, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 14u);
  size = sizeof buf;
  ASSERT_EQ(lib->SKF_EnumContainer(hApp, buf, &size), SAR_OK);
  EXPECT_EQ(std::string(buf, 14), std::string("LAB_USERCERT\0\0", 14));
  EXPECT_EQ(lib->SKF_EnumDev(TRUE, buf, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(SkfLibraryTest, DeviceInformationAndExportsFollowTheirLayouts) {
  test::InitToken(m_strStore, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",  // fills all 32 bytes
                  {"--manufacturer", "SMartKey", "--issuer", "Issuer X", "--label", "Lbl"});
  auto lib = Load();
  DEVHANDLE hDev = Connect(*lib, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  DEVINFO info;
  // Filled with 0xAA so that a byte the library leaves unwritten shows up and cannot pass for a
  // terminator or zero padding.
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(lib->SKF_GetDevInfo(hDev, &info), SAR_OK);
  const BYTE* raw = reinterpret_cast<const BYTE*>(&info);
  // The raw offsets check the packed layout independently of the struct's declaration: 2 version
  // bytes, 64 for the manufacturer (to 66), 64 for the issuer (to 130), 32 for the label (to 162)
  // and 32 for the serial number (to 194).
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 2)), "SMartKey");
  EXPECT_EQ(raw[2 + 8], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 66)), "Issuer X");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 130)), "Lbl");
  // This serial number fills its field and leaves no room for a NUL, so it has to be read with an
  // explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 162), 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(raw[194], 1);  // hardware version follows the serial number directly

  HAPPLICATION hApp = nullptr;
  EXPECT_EQ(lib->SKF_OpenApplication(hDev, const_cast<char*>("nosuchapp"), &hApp), 0x0A00002Eu);
  hApp = OpenApp(*lib, hDev);
  HCONTAINER hCont = nullptr;
  EXPECT_EQ(lib->SKF_OpenContainer(hApp, const_cast<char*>("NOSUCH"), &hCont), SAR_FILE_NOT_EXIST);
  hCont = OpenCont(*lib, hApp);
  ULONG len = 0;
  ASSERT_EQ(lib->SKF_ExportCertificate(hCont, TRUE, nullptr, &len), SAR_OK);
  ASSERT_GT(len, 100u);
  std::vector<BYTE> cert(len);
  // One byte less than needed must be refused, and the call puts the full length back into small.
  ULONG small = len - 1;
  EXPECT_EQ(lib->SKF_ExportCertificate(hCont, TRUE, cert.data(), &small), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, len);
  // The same container answered with TRUE above, so it exists; with FALSE there is no certificate
  // in it, and the key export below likewise has its own "not found" code.
  EXPECT_EQ(lib->SKF_ExportCertificate(hCont, FALSE, nullptr, &len), SAR_CERTNOTFOUNTERR);
  ECCPUBLICKEYBLOB pub;
  // The 0xAA filling means the zeros checked below in the left halves of the coordinates must have
  // been written by the library.
  std::memset(&pub, 0xAA, sizeof pub);
  len = sizeof pub;
  ASSERT_EQ(lib->SKF_ExportPublicKey(hCont, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  EXPECT_EQ(len, 132u);
  EXPECT_EQ(pub.BitLen, 256u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(pub.XCoordinate[i] | pub.YCoordinate[i], 0);
  // Between nothing and the full 132 bytes: a partial blob must not be handed out.
  len = 100;
  EXPECT_EQ(lib->SKF_ExportPublicKey(hCont, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(lib->SKF_ExportPublicKey(hCont, FALSE, reinterpret_cast<BYTE*>(&pub), &len), SAR_KEYNOTFOUNTERR);

  // The library's own verification agrees with its signature.
  ULONG retries = 0;
  ASSERT_EQ(Verify(*lib, hApp, kPin, retries), SAR_OK);
  BYTE digest[32] = {9, 8, 7};
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(lib->SKF_ECCSignData(hCont, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(lib->SKF_ECCVerify(hDev, &pub, digest, 32, &sig), SAR_OK);
  // Changing one bit of the digest leaves each length and the key valid, so only the mathematics
  // of the signature can fail, and that gives SAR_FAIL.
  digest[0] ^= 1;
  EXPECT_EQ(lib->SKF_ECCVerify(hDev, &pub, digest, 32, &sig), SAR_FAIL);
}

// The store has no token, so the handles passed are null. The unsupported functions must say so
// before they judge the handle, or the answer would be SAR_INVALIDHANDLEERR.
TEST_F(SkfLibraryTest, UnsupportedFunctionsSaySoAndNothingCrashes) {
  auto lib = Load();
  BYTE buf[256] = {0};
  ULONG len = sizeof buf;
  HANDLE h = nullptr;
  ECCPUBLICKEYBLOB pub{};
  BLOCKCIPHERPARAM param{};
  EXPECT_EQ(lib->SKF_SetSymmKey(nullptr, buf, SGD_SMS4_ECB, &h), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_EncryptInit(nullptr, param), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_Encrypt(nullptr, buf, 16, buf, &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_ExtECCEncrypt(nullptr, &pub, buf, 16, reinterpret_cast<ECCCIPHERBLOB*>(buf)), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_GenECCKeyPair(nullptr, SGD_SM2_1, &pub), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_PrvKeyDecrypt(nullptr, reinterpret_cast<ECCCIPHERBLOB*>(buf), buf, &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(lib->SKF_ConnectDev(nullptr, &h), SAR_INVALIDPARAMERR);
  len = sizeof buf;
  EXPECT_EQ(lib->SKF_EnumDev(TRUE, (LPSTR)buf, &len), SAR_OK);  // no store folder yet: an empty list
  // An empty list is the closing NUL alone, hence 1 byte and not 0.
  EXPECT_EQ(len, 1u);
}

TEST_F(SkfLibraryTest, StoreLiesBesideTheLibraryFileWithoutTheVariable) {
  // Takes away the variable the fixture has set, since the library prefers the folder it names.
  test::CScopedEnv noStoreEnv("QAL_SOFTTOKEN_DIR", std::nullopt);
  // The folder's name is the library's file name without its suffix, followed by .tokens, so it
  // must match the name given to Load below.
  test::InitToken(m_dir / "SmartCTCAPIHID.tokens", "BESIDE");
  auto lib = Load("SmartCTCAPIHID");
  char names[64];
  ULONG size = sizeof names;
  ASSERT_EQ(lib->SKF_EnumDev(TRUE, names, &size), SAR_OK);
  EXPECT_EQ(test::SplitNames(names, size), std::vector<std::string>{"BESIDE"});
}

// Six threads connect, open and close their own handles, 30 rounds each, while all of them also
// use one shared device handle that is closed part of the way through.
TEST_F(SkfLibraryTest, HandlesAreSafeAcrossThreads) {
  test::InitToken(m_strStore, "THREADS");
  auto lib = Load();
  DEVHANDLE hShared = Connect(*lib, "THREADS");
  // The threads only raise this flag, and the test judges it once after they have all been joined.
  std::atomic<bool> bFailed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        DEVHANDLE hDev = nullptr;
        HAPPLICATION hApp = nullptr;
        if (lib->SKF_ConnectDev(const_cast<char*>("THREADS"), &hDev) != SAR_OK ||
            lib->SKF_OpenApplication(hDev, const_cast<char*>("moranvel"), &hApp) != SAR_OK)
          bFailed = true;
        HANDLE hHash = nullptr;
        ULONG rc = lib->SKF_DigestInit(hShared, SGD_SM3, nullptr, nullptr, 0, &hHash);
        // Both answers are right for the shared handle: SAR_OK before thread 0 closes it and
        // SAR_INVALIDHANDLEERR afterwards. Which one a thread gets depends on timing.
        if (rc != SAR_OK && rc != SAR_INVALIDHANDLEERR) bFailed = true;
        if (t == 0 && i == 15) lib->SKF_DisConnectDev(hShared);  // pulled from under the others
        if (lib->SKF_DisConnectDev(hDev) != SAR_OK) bFailed = true;
        DEVINFO info;
        // The handle has just been closed, so it must be invalid even while other threads are
        // connecting. If its value were given out again at once, this call could reach another
        // thread's device and succeed.
        if (lib->SKF_GetDevInfo(hDev, &info) != SAR_INVALIDHANDLEERR) bFailed = true;
      }
    });
  // The threads use lib and the local variables by reference, so they must all have ended before
  // the test returns.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bFailed);
}

// The library file exports the device layer's functions (the 23 it needs,
// SKF_CloseHandle and SKF_GetPINInfo) and nothing else.
TEST_F(SkfLibraryTest, OnlySkfFunctionsAreExported) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(test::ExportedNames(test::SoftTokenLibraryPath(), names, error)) << error;
  // rfind with start position 0 can match only at the beginning, so this checks the prefix.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("SKF_", 0), 0u) << name;
// Turns each entry of the list QAL_SKF_FUNCTIONS into its name as a string, so the expected names
// come from that list and are not typed out again.
#define QAL_SKF_NAME(returns, name, params, args) #name,
  std::vector<std::string> expected = {QAL_SKF_FUNCTIONS(QAL_SKF_NAME)};
#undef QAL_SKF_NAME
  // Both lists are sorted because the order of names in a library file means nothing; the
  // comparison then catches missing, additional and repeated names.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Comparing the lists alone would still pass if a function vanished from both, so the number is
  // fixed as well: 23 + 2 = 25.
  EXPECT_EQ(names.size(), 25u);
}

}  // namespace
}  // namespace qal
