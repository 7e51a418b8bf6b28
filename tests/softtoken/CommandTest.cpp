// The real qal-softtoken executable: its verbs, their errors and what they
// leave in the store.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/Sm2.h"
#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/ScopedEnv.h"
#include "tests/fakes/SoftTokenHarness.h"

namespace qal {
namespace {

using test::RunSoftTokenCommand;

// The store is a path below the scratch folder that the fixture never creates, so the first init
// of a test has to make it.
class CommandTest : public ::testing::Test {
 protected:
  // The options go in front of the verb: {"list"} runs as --store, the store's path, list. The
  // vector is taken by value, so the insertion leaves the caller's arguments alone, such as the
  // rows of a table.
  test::CCommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", m_strStore});
    return RunSoftTokenCommand(args);
  }
  // The serial number is the file's name: U1 lives in U1.token.
  std::string TokenFile(const std::string& serial) { return m_strStore + "/" + serial + ".token"; }

  // Declared before m_strStore, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  test::CScratchDir m_dir;
  std::string m_strStore = m_dir / "store";
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two digits a byte, the high half first: 0x3a gives "3a". The import test uses it to search a
// token file for bytes stored as hex.
std::string HexLower(const Bytes& b) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {k[c >> 4], k[c & 15]};
  return s;
}

// SN1 is made from a serial number alone, so what show prints for it are the defaults. SN2 then
// overrides the application, container and retry count.
TEST_F(CommandTest, InitShowAndListWithDefaults) {
  auto r = Run({"init", "--serial", "SN1"});
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;
  r = Run({"show", "--serial", "SN1"});
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;
  for (const char* line : {"serial: SN1\n", "manufacturer: HSIC\n", "state: plugged in\n", "application: moranvel\n",
                           "retries left: 6\n", "container: LAB_USERCERT\n", "user PIN: not locked\n"})
    EXPECT_TRUE(Contains(r.m_strOutput, line)) << line << "\n" << r.m_strOutput;
  ASSERT_EQ(Run({"init", "--serial", "SN2", "--app", "other", "--container", "C2", "--retries", "9"}).m_nExit, 0);
  r = Run({"list"});
  EXPECT_EQ(r.m_nExit, 0);
  EXPECT_TRUE(Contains(r.m_strOutput, "SN1\tHSIC\tplugged in\n")) << r.m_strOutput;
  EXPECT_TRUE(Contains(r.m_strOutput, "SN2\t")) << r.m_strOutput;
  r = Run({"show", "--serial", "SN2"});
  // The text spans two lines, so it also fixes that the retry count follows directly below its
  // application, indented by two spaces.
  EXPECT_TRUE(Contains(r.m_strOutput, "application: other\n  retries left: 9\n")) << r.m_strOutput;
  EXPECT_TRUE(Contains(r.m_strOutput, "container: C2\n"));
}

TEST_F(CommandTest, StoreMayComeFromTheEnvironment) {
  test::CCommandResult r;
  {
    // Set for this block alone: the list after it has neither the variable nor --store, and must
    // fail with a message that names the variable.
    test::CScopedEnv storeEnv("QAL_SOFTTOKEN_DIR", m_strStore);
    r = RunSoftTokenCommand({"init", "--serial", "ENV1"});
  }
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;
  EXPECT_TRUE(std::filesystem::exists(TokenFile("ENV1")));
  r = RunSoftTokenCommand({"list"});
  EXPECT_NE(r.m_nExit, 0);
  EXPECT_TRUE(Contains(r.m_strOutput, "QAL_SOFTTOKEN_DIR")) << r.m_strOutput;
}

TEST_F(CommandTest, BadInvocationsFailClearlyAndChangeNothing) {
  ASSERT_EQ(Run({"init", "--serial", "DUP", "--label", "first"}).m_nExit, 0);
  // Compared at the end: no failed command may alter the existing token, not even an unblock with
  // a wrong SO PIN.
  const std::string before = test::ReadWholeFile(TokenFile("DUP"));
  // Arguments, and a part of the message they must give. The lengths sit just past a limit: 33
  // bytes for a serial number that may have 32. The refused init rows with a valid serial number
  // use a new one each, X1 to X7, so that a token left behind shows up as an extra file.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"init", "--serial", "DUP"}, "already exists"},
      {{"init", "--serial", std::string(33, 'S')}, "serial number is 33 bytes long; at most 32"},
      {{"init", "--serial", "X1", "--manufacturer", std::string(65, 'M')}, "manufacturer is 65 bytes"},
      {{"init", "--serial", "X2", "--issuer", std::string(65, 'I')}, "issuer is 65 bytes"},
      {{"init", "--serial", "X3", "--label", std::string(33, 'L')}, "label is 33 bytes"},
      {{"init", "--serial", ""}, "serial number must not be empty"},
      {{"init", "--serial", "X4", "--retries", "0"}, "retry count"},
      {{"init", "--serial", "X5", "--retries", "six"}, "whole number"},
      {{"init", "--serial", "X6", "--pin", ""}, "user PIN must not be empty"},
      {{"init"}, "needs --serial"},
      {{"init", "--serial"}, "needs a value"},
      {{"init", "--serial", "X7", "--colour", "red"}, "unknown option"},
      {{"frobnicate"}, "unknown verb"},
      {{"show", "--serial", "NOPE"}, "no token"},
      {{"unplug", "--serial", "NOPE"}, "no token"},
      {{"delete", "--serial", "NOPE"}, "no token"},
      {{"unblock", "--serial", "DUP", "--pin", "1234", "--so-pin", "wrong"}, "wrong SO PIN"},
      {{"unblock", "--serial", "DUP", "--pin", "1234", "--app", "nope"}, "no application"},
      {{"import", "--serial", "DUP", "--key", "/nonexistent.pem", "--cert", "/x"}, "cannot read"},
  };
  for (const auto& row : rows) {
    auto r = Run(row.args);
    EXPECT_NE(r.m_nExit, 0) << row.message;
    EXPECT_TRUE(Contains(r.m_strOutput, row.message)) << row.message << " / " << r.m_strOutput;
    EXPECT_TRUE(Contains(r.m_strOutput, "qal-softtoken: ")) << r.m_strOutput;
  }
  EXPECT_EQ(test::ReadWholeFile(TokenFile("DUP")), before);
  // The distance to a default-constructed end iterator counts the folder's entries. If the row for
  // X1 left a token, there would be at least 3.
  auto files = std::distance(std::filesystem::directory_iterator(m_strStore), {});
  EXPECT_EQ(files, 2) << "only DUP.token and DUP.lock";
}

// Help has to work without the options a verb otherwise insists on: init alone fails for want of
// --serial, but init --help exits with 0.
TEST_F(CommandTest, EveryVerbHasHelp) {
  for (const char* verb : {"init", "show", "list", "plug", "unplug", "unblock", "import", "delete", "verify"}) {
    auto r = Run({verb, "--help"});
    EXPECT_EQ(r.m_nExit, 0) << verb;
    EXPECT_TRUE(Contains(r.m_strOutput, std::string("usage: qal-softtoken [--store DIR] ") + verb)) << r.m_strOutput;
  }
  auto r = RunSoftTokenCommand({"--help"});
  EXPECT_EQ(r.m_nExit, 0);
  EXPECT_TRUE(Contains(r.m_strOutput, "unblock"));
}

// One token goes through its states in order, and each step relies on the one before. With 2
// retries, two wrong PINs are enough to lock it.
TEST_F(CommandTest, UnplugPlugDeleteAndVerify) {
  ASSERT_EQ(Run({"init", "--serial", "U1", "--pin", "112233", "--retries", "2"}).m_nExit, 0);
  ASSERT_EQ(Run({"unplug", "--serial", "U1"}).m_nExit, 0);
  EXPECT_TRUE(Contains(Run({"show", "--serial", "U1"}).m_strOutput, "state: unplugged\n"));
  EXPECT_TRUE(Contains(Run({"list"}).m_strOutput, "U1\tHSIC\tunplugged"));
  // The PIN is right here, so the failure can come only from the token being unplugged.
  auto r = Run({"verify", "--serial", "U1", "--pin", "112233"});
  EXPECT_EQ(r.m_nExit, 1);
  EXPECT_TRUE(Contains(r.m_strOutput, "unplugged")) << r.m_strOutput;
  ASSERT_EQ(Run({"plug", "--serial", "U1"}).m_nExit, 0);
  r = Run({"verify", "--serial", "U1", "--pin", "000"});
  EXPECT_TRUE(Contains(r.m_strOutput, "wrong PIN; retries left: 1")) << r.m_strOutput;
  r = Run({"verify", "--serial", "U1", "--pin", "000"});
  EXPECT_TRUE(Contains(r.m_strOutput, "retries left: 0")) << r.m_strOutput;
  r = Run({"show", "--serial", "U1"});
  EXPECT_TRUE(Contains(r.m_strOutput, "user PIN: locked\n")) << r.m_strOutput;
  EXPECT_TRUE(Contains(Run({"list"}).m_strOutput, "plugged in, locked"));
  // Once the count is at 0 the right PIN is refused too; unblock has to set a new one.
  r = Run({"verify", "--serial", "U1", "--pin", "112233"});
  EXPECT_TRUE(Contains(r.m_strOutput, "locked")) << r.m_strOutput;
  // init was given no SO PIN, so this is the default one.
  ASSERT_EQ(Run({"unblock", "--serial", "U1", "--pin", "445566", "--so-pin", "12345678"}).m_nExit, 0);
  EXPECT_EQ(Run({"verify", "--serial", "U1", "--pin", "445566"}).m_nExit, 0);
  ASSERT_EQ(Run({"delete", "--serial", "U1"}).m_nExit, 0);
  EXPECT_FALSE(std::filesystem::exists(TokenFile("U1")));
  EXPECT_NE(Run({"show", "--serial", "U1"}).m_nExit, 0);
  // A corrupt file is reported by list without hiding the others.
  ASSERT_EQ(Run({"init", "--serial", "OK1"}).m_nExit, 0);
  test::WriteWholeFile(m_strStore + "/BAD.token", "{}");
  r = Run({"list"});
  EXPECT_TRUE(Contains(r.m_strOutput, "BAD.token: error:")) << r.m_strOutput;
  EXPECT_TRUE(Contains(r.m_strOutput, "OK1\tHSIC")) << r.m_strOutput;
}

// Writes the private key d as PEM in the form "openssl genpkey -algorithm SM2" gives.
std::string PemOf(const Bytes& d) {
  Bytes x, y;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
  // function.
  EXPECT_TRUE(Sm2PublicFromPrivate(d, x, y));
  // An uncompressed point is the byte 04, then X, then Y: 65 bytes for coordinates of 32.
  Bytes pub{0x04};
  pub.insert(pub.end(), x.begin(), x.end());
  pub.insert(pub.end(), y.begin(), y.end());
  BIGNUM* bn = BN_bin2bn(d.data(), int(d.size()), nullptr);
  // The builder keeps pointers to bn and pub and reads them in OSSL_PARAM_BLD_to_param, so both
  // must live until then.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher or passphrase the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the text is copied before BIO_free.
  std::string pem(data, size_t(len));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  return pem;
}

TEST_F(CommandTest, ImportedKeySignsAndNoSecretIsStoredInTheClear) {
  const std::string pin = "PinSecret-7788";
  ASSERT_EQ(Run({"init", "--serial", "IMP", "--pin", pin, "--so-pin", "SoSecret-9911"}).m_nExit, 0);
  Bytes d(32);
  // The bytes run from 0x30 to 0x4f, all printable and different, so a raw copy of the key in the
  // token file would be a distinct string to search for.
  for (int i = 0; i < 32; ++i) d[i] = uint8_t(0x30 + i);
  Bytes der;
  ASSERT_TRUE(Sm2MakeSelfSignedCertificate(d, "Imported", "Test CA", der));
  test::WriteWholeFile(m_dir / "key.pem", PemOf(d));
  test::WriteWholeFile(m_dir / "cert.der", std::string(der.begin(), der.end()));
  // A valid certificate, but for another key: import must notice that it does not match key.pem.
  Bytes otherD(32, 0x11), otherDer;
  ASSERT_TRUE(Sm2MakeSelfSignedCertificate(otherD, "Other", "Test CA", otherDer));
  test::WriteWholeFile(m_dir / "other.der", std::string(otherDer.begin(), otherDer.end()));

  auto r = Run({"import", "--serial", "IMP", "--key", m_dir / "key.pem", "--cert", m_dir / "other.der",
                "--so-pin", "SoSecret-9911"});
  EXPECT_NE(r.m_nExit, 0);
  EXPECT_TRUE(Contains(r.m_strOutput, "does not belong")) << r.m_strOutput;
  // The DER certificate stands in the key's place, so the file can be read but holds no PEM key.
  r = Run({"import", "--serial", "IMP", "--key", m_dir / "cert.der", "--cert", m_dir / "cert.der",
           "--so-pin", "SoSecret-9911"});
  EXPECT_TRUE(Contains(r.m_strOutput, "not a PEM private key")) << r.m_strOutput;
  // --so-pin is left out, and the token was given an SO PIN of its own, so this must not pass.
  r = Run({"import", "--serial", "IMP", "--key", m_dir / "key.pem", "--cert", m_dir / "cert.der"});
  EXPECT_TRUE(Contains(r.m_strOutput, "wrong SO PIN")) << r.m_strOutput;
  r = Run({"import", "--serial", "IMP", "--key", m_dir / "key.pem", "--cert", m_dir / "cert.der", "--container",
           "LAB_USERCERT", "--so-pin", "SoSecret-9911"});
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;

  const std::string file = test::ReadWholeFile(TokenFile("IMP"));
  // Finding the certificate as lower-case hex also shows how the file writes bytes, which gives
  // the hex searches below their meaning.
  EXPECT_TRUE(Contains(file, HexLower(der))) << "the certificate is public";
  // Both PINs as text, the user PIN also in hex, and the private key in hex and raw.
  for (const std::string& secret : {pin, std::string("SoSecret-9911"), HexLower(Bytes(pin.begin(), pin.end())),
                                    HexLower(d), std::string(d.begin(), d.end())})
    EXPECT_FALSE(Contains(file, secret));
  EXPECT_FALSE(Contains(r.m_strOutput, "SoSecret"));

  // The library signs with the imported key.
  test::CScopedEnv storeEnv("QAL_SOFTTOKEN_DIR", m_strStore);
  test::CSkfLibrary lib(m_dir / (std::string("imp") + kSharedLibrarySuffix));
  ASSERT_EQ(lib.m_strError, "");
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCont = nullptr;
  // Each handle is opened from the one before: device, application, container. The casts are there
  // because the SKF functions take names as non-const char*.
  ASSERT_EQ(lib.SKF_ConnectDev(const_cast<char*>("IMP"), &hDev), SAR_OK);
  ASSERT_EQ(lib.SKF_OpenApplication(hDev, const_cast<char*>("moranvel"), &hApp), SAR_OK);
  ASSERT_EQ(lib.SKF_OpenContainer(hApp, const_cast<char*>("LAB_USERCERT"), &hCont), SAR_OK);
  ULONG retries = 0;
  // Signing with the container's private key needs the user PIN verified first.
  ASSERT_EQ(lib.SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char*>(pin.c_str()), &retries), SAR_OK);
  std::vector<BYTE> cert(4096);
  // On entry the buffer's size, on return the certificate's length, so the comparison below takes
  // just the first len bytes.
  ULONG len = ULONG(cert.size());
  ASSERT_EQ(lib.SKF_ExportCertificate(hCont, TRUE, cert.data(), &len), SAR_OK);
  EXPECT_EQ(Bytes(cert.begin(), cert.begin() + len), der);
  BYTE digest[32] = {5};
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(lib.SKF_ECCSignData(hCont, digest, 32, &sig), SAR_OK);
  // The public key is worked out from d and not read from the token, so the check passes only if
  // the imported key made the signature. The blob's r and s are 64 bytes wide with the 32-byte
  // value at the right, hence the + 32.
  Bytes x, y;
  ASSERT_TRUE(Sm2PublicFromPrivate(d, x, y));
  EXPECT_EQ(Sm2VerifyDigest(x, y, digest, 32, sig.r + 32, sig.s + 32), 1);
}

// Keys and certificates made by the openssl command, as a CA or a developer would.
TEST_F(CommandTest, ImportAcceptsKeysFromTheOpenSslCommand) {
  ASSERT_EQ(Run({"init", "--serial", "OSSL"}).m_nExit, 0);
  const std::string d = m_dir.Path();
  // genpkey writes the key alone, while ecparam puts a block of curve parameters ahead of it, and
  // import must cope with both. The && chain and exit 1 turn a failed openssl step into a non-zero
  // result.
  const std::string script =
      "cd '" + d + "' && openssl genpkey -algorithm SM2 -out genpkey.pem 2>/dev/null && "
      "openssl ecparam -name SM2 -genkey -out ecparam.pem 2>/dev/null && "
      "for k in genpkey ecparam; do openssl req -new -x509 -key $k.pem -sm3 -sigopt distid:1234567812345678 "
      "-subj /CN=$k -days 30 -out $k.crt 2>/dev/null || exit 1; done";
  ASSERT_EQ(std::system(script.c_str()), 0);
  // Neither container was made by init, so import has to create it. No --so-pin is needed, since
  // the token kept the default.
  for (const char* k : {"genpkey", "ecparam"}) {
    auto r = Run({"import", "--serial", "OSSL", "--key", d + "/" + k + ".pem", "--cert", d + "/" + k + ".crt",
                  "--container", k});
    EXPECT_EQ(r.m_nExit, 0) << k << ": " << r.m_strOutput;
  }
  EXPECT_TRUE(Contains(Run({"show", "--serial", "OSSL"}).m_strOutput, "container: ecparam\n"));
}

}  // namespace
}  // namespace qal
