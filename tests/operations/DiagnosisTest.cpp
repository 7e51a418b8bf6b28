// The /diagnose report over a set of test SKF library files: a good library
// with a usable key and a key without the application, a missing file, a
// library lacking a required function, and one without the optional
// functions whose key no page reaches. It never presents a PIN or signs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/Diagnosis.h"
#include "platform/ILibraryLoader.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {
namespace {

// A self-signed certificate valid from yesterday to tomorrow, as DER.
std::string MakeCertificate(const char* szCommonName) {
  // The key is fresh on every call, so two certificates never share one. A matching key blob has
  // to be derived from the very certificate that the library is given.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The name belongs to the certificate: the entry added below goes straight into the subject, and
  // the pointer must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(szCommonName), -1,
                             -1, 0);
  // Subject and issuer are the same name, so the report must show the same CN for both.
  X509_set_issuer_name(cert.get(), name);
  // Offsets are seconds from now: one day back and one day ahead, so the certificate is valid
  // whenever the test runs.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the names, the dates and the public key set
  // above.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* pDer = nullptr;
  // With a null pointer going in, OpenSSL allocates the buffer itself. It is copied into the
  // string and then released with OPENSSL_free; a negative length, meaning failure, is taken as
  // zero.
  int nLen = i2d_X509(cert.get(), &pDer);
  std::string strDer(reinterpret_cast<char*>(pDer), static_cast<size_t>(nLen > 0 ? nLen : 0));
  OPENSSL_free(pDer);
  return strDer;
}

// The certificate's public key as the blob a library exports, so that the
// key and the certificate belong together.
ECCPUBLICKEYBLOB BlobOf(const std::string& strDer) {
  const auto* p = reinterpret_cast<const unsigned char*>(strDer.data());
  // d2i_X509 moves the pointer it is given, hence the separate p. Bytes that don't parse give a
  // null certificate, and the blob then stays all zero.
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(strDer.size())),
                                                   X509_free);
  unsigned char point[65] = {};
  size_t nLen = 0;
  ECCPUBLICKEYBLOB blob{};
  // An uncompressed P-256 point is one format byte, 32 bytes of X and 32 of Y, 65 in all. Any
  // other length, such as the 33 bytes of a compressed point, leaves the blob zero.
  if (cert && EVP_PKEY_get_octet_string_param(X509_get0_pubkey(cert.get()), "encoded-pub-key", point, sizeof point,
                                              &nLen) == 1 && nLen == 65) {
    blob.BitLen = 256;
    // The coordinates are right-aligned in 64-byte fields: point[1..32] lands in bytes 32 to 63 of
    // X, point[33..64] in the same bytes of Y, and the first 32 bytes of both stay zero.
    std::memcpy(blob.XCoordinate + 32, point + 1, 32);
    std::memcpy(blob.YCoordinate + 32, point + 33, 32);
  }
  return blob;
}

// The report's block that starts with strHead, up to the next blank line.
std::string Block(const std::string& strReport, const std::string& strHead) {
  // The newline makes the head end its line, so "Library Spare" can't match a longer library name.
  size_t nBegin = strReport.find(strHead + "\n");
  // A missing block comes back empty, so ExpectLines then reports every line expected of it.
  if (nBegin == std::string::npos) return std::string();
  size_t nEnd = strReport.find("\n\n", nBegin);
  // The last block may have no blank line after it and then runs to the end of the report. The
  // line break that ends a block is not part of the result.
  return strReport.substr(nBegin, nEnd == std::string::npos ? std::string::npos : nEnd - nBegin);
}

// Looks for plain substrings, in any order, so an entry may be just part of a line. An entry
// ending in "\n" also pins the end of its line. EXPECT rather than ASSERT lets one run list
// everything that is missing.
void ExpectLines(const std::string& strBlock, const std::vector<std::string>& vecLines) {
  for (const std::string& strLine : vecLines) {
    EXPECT_NE(strBlock.find(strLine), std::string::npos) << "missing \"" << strLine << "\" in:\n" << strBlock;
  }
}

TEST(Diagnosis, ReportsEachLibraryAndKeyAndCountsTheUsableOnes) {
  fakes::CTestSkfLibrary good(fakes::LibFile("SKF_APP"));
  fakes::CTestSkfLibrary lacking(fakes::LibFile("TestSkfNoGenEccKeyPair"));
  fakes::CTestSkfLibrary minimal(fakes::LibFile("TestSkfRequiredOnly"));
  // Reset drops the keys and scripted results a library still holds, so the tests don't depend on
  // their order.
  for (auto* lib : {&good, &lacking, &minimal}) lib->Reset();
  const std::string strCert = MakeCertificate("Diag User");
  good.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1", "issuer", "Key One"));
  good.AddDevice("key2", fakes::MakeDevInfo("HSIC", "S2", "issuer", "Key Two"));
  good.SetCertificate(TRUE, reinterpret_cast<const BYTE*>(strCert.data()), static_cast<ULONG>(strCert.size()));
  // Taken from the same certificate, so that key 1 passes the comparison of the container's key
  // with the certificate's.
  const ECCPUBLICKEYBLOB certKey = BlobOf(strCert);
  good.SetPublicKey(&certKey);
  // Ten attempts at most and seven left, which the report shows as "7 of 10".
  good.SetUserPin("20486197", 10, 7);
  // Scripted results are used up in call order, so this relies on the application being opened
  // once per key, key1 before key2.
  good.PushResult("SKF_OpenApplication", SAR_OK);                      // key1
  good.PushResult("SKF_OpenApplication", SAR_APPLICATION_NOT_EXISTS);  // key2
  // This key must not show up in the report at all; the search for "SX" below checks that.
  lacking.AddDevice("keyX", fakes::MakeDevInfo("HSIC", "SX"));
  // No mapping names this manufacturer, so pages would be sent to SKF_APP and never reach the key,
  // although its library loads.
  minimal.AddDevice("keyM", fakes::MakeDevInfo("Spare Keys Ltd.", "M1"));
  minimal.SetCertificate(TRUE, reinterpret_cast<const BYTE*>(strCert.data()), static_cast<ULONG>(strCert.size()));

  CDeviceConfig config;
  config.strSkfAppFile = fakes::LibFile("SKF_APP");
  config.strSmartCtcApiHidFile = fakes::LibFile("NoSuchLibrary");
  config.strMrvcaCspFile = fakes::LibFile("TestSkfNoGenEccKeyPair");
  // A library beyond the three built-in slots, under a name of its own. The report uses that name,
  // not the file name.
  config.vecMoreLibraries = {{"Spare", fakes::LibFile("TestSkfRequiredOnly")}};
  CDeviceEnv env(config, SystemLibraryLoader(), fakes::TestSkfFolder());
  std::string strReport;
  // The result counts usable keys, not keys found: key 1 counts, key 2 has no application and key
  // 3 is out of the pages' reach.
  EXPECT_EQ(DiagnoseKeys(env, strReport), 1);

  // The "\n" after "every required one" rules out a following list of missing optional functions,
  // such as the one library Spare gets.
  ExpectLines(Block(strReport, "Library SKF_APP"),
              {"file:                     " + good.Path(), "loads:                    yes",
               "functions:                every required one\n", "keys:                     2 plugged in"});
  // The validity dates depend on the time of the run, so just the end of that line is compared.
  ExpectLines(Block(strReport, "Key 1 (through library SKF_APP)"),
              {"serial number:            S1", "label:                    Key One",
               "application \"moranvel\":   opens", "PIN retries left:         7 of 10",
               "container \"LAB_USERCERT\": opens", "certificate subject:      CN=Diag User",
               "certificate issuer:       CN=Diag User", " GMT, valid now",
               "certificate's key:        the container's signing key",
               "library digest:           SM3(Z || data), the standard", "pages reach it:           yes",
               "usable:                   yes"});
  ExpectLines(Block(strReport, "Key 2 (through library SKF_APP)"),
              {"serial number:            S2", "application \"moranvel\":   does NOT open (0x0a00002e)",
               "usable:                   no"});
  // A file that is not there is not installed, not a failure; the text names
  // the keys that would need it.
  EXPECT_EQ(Block(strReport, "Library SmartCTCAPIHID"),
            "Library SmartCTCAPIHID\n  file:                     " + fakes::TestSkfFolder() +
                fakes::LibFile("NoSuchLibrary") + "\n  installed:                not installed (needed only for keys that report the "
                "manufacturer \"SMartKey\")");
  ExpectLines(Block(strReport, "Library MRVCACsp11_3000GM"),
              {"loads:                    yes",
               "functions:                MISSING SKF_GenECCKeyPair: the service cannot use this library"});
  ExpectLines(Block(strReport, "Library Spare"),
              {"functions:                every required one; lacks the optional SKF_PrvKeyDecrypt, "
               "SKF_CloseHandle, SKF_GetPINInfo",
               "keys:                     1 plugged in"});
  // Keys are numbered through the whole report, not per library: two from SKF_APP, none from the
  // next two libraries, so this one is key 3.
  ExpectLines(Block(strReport, "Key 3 (through library Spare)"),
              {"manufacturer:             Spare Keys Ltd.", "PIN retries left:         not reported by this library",
               "pages reach it:           NO: pages naming this manufacturer reach library SKF_APP; add the line "
               "\"Spare Keys Ltd.=Spare\" to [manufacturers] in config.ini",
               "usable:                   no"});
  // Three found are the two keys of SKF_APP and the one of Spare; keyX is not counted.
  EXPECT_NE(strReport.find("\n1 usable key of 3 found.\n"), std::string::npos) << strReport;
  EXPECT_EQ(strReport.find("Next step"), std::string::npos) << "a usable key needs no next step";
  EXPECT_EQ(strReport.find("SX"), std::string::npos) << "a library lacking a function is not used";

  // Nothing that costs a PIN attempt or makes a signature, and nothing left open.
  for (auto* lib : {&good, &lacking, &minimal}) {
    for (const std::string& strCall : lib->Calls()) {
      for (const char* szForbidden : {"SKF_VerifyPIN", "SKF_ECCSignData"}) {
        // rfind with position 0 tests the start of the text only, so a recorded call matches
        // whatever follows the function name.
        EXPECT_EQ(strCall.rfind(szForbidden, 0), std::string::npos) << strCall;
      }
    }
    // This covers the failing paths too: key 2 must be disconnected even though its application
    // did not open.
    EXPECT_EQ(lib->OpenHandleCount(), 0u) << lib->Path();
  }
}

// Once the mapping names the library, its key is usable; nothing usable, nothing found.
TEST(Diagnosis, CountsAKeyThatAMappingLetsPagesReach) {
  fakes::CTestSkfLibrary minimal(fakes::LibFile("TestSkfRequiredOnly"));
  minimal.Reset();
  const std::string strCert = MakeCertificate("Spare");
  minimal.AddDevice("keyM", fakes::MakeDevInfo("Spare Keys Ltd.", "M1"));
  minimal.SetCertificate(TRUE, reinterpret_cast<const BYTE*>(strCert.data()), static_cast<ULONG>(strCert.size()));
  const ECCPUBLICKEYBLOB certKey = BlobOf(strCert);
  minimal.SetPublicKey(&certKey);
  CDeviceConfig config;
  // All three built-in slots point to a missing file, so any key found must come through Spare.
  config.strSkfAppFile = config.strSmartCtcApiHidFile = config.strMrvcaCspFile = fakes::LibFile("NoSuchLibrary");
  config.vecMoreLibraries = {{"Spare", fakes::LibFile("TestSkfRequiredOnly")}};
  // Both sides of the first mapping differ in letter case from the key's manufacturer and the
  // library's name, and must still match. The second names an unknown library: it earns a warning
  // and leaves the count alone.
  config.vecManufacturers = {{"SPARE KEYS LTD.", "spare"}, {"Lost Vendor", "NoSuchKey"}};
  CDeviceEnv env(config, SystemLibraryLoader(), fakes::TestSkfFolder());
  std::string strReport;
  EXPECT_EQ(DiagnoseKeys(env, strReport), 1) << strReport;
  EXPECT_NE(strReport.find("pages reach it:           yes"), std::string::npos) << strReport;
  EXPECT_NE(strReport.find("[manufacturers] in config.ini: \"Lost Vendor\" names the library \"NoSuchKey\", which "
                           "[libraries] does not have; that line is ignored"),
            std::string::npos)
      << strReport;

  // Same environment, but the key is gone: the second report must look at the libraries afresh
  // instead of repeating the first.
  minimal.Reset();
  std::string strEmpty;
  EXPECT_EQ(DiagnoseKeys(env, strEmpty), 0);
  EXPECT_NE(strEmpty.find("keys:                     none plugged in"), std::string::npos) << strEmpty;
  EXPECT_NE(strEmpty.find("\n0 usable keys of 0 found.\nNext step: plug the key in."), std::string::npos)
      << strEmpty;
  // Not installed, each for the manufacturers that lead to it; SKF_APP for every other name too.
  ExpectLines(strEmpty, {"not installed (needed only for keys that report the manufacturer \"HSIC\" or a "
                         "manufacturer no other library serves)",
                         "not installed (needed only for keys that report the manufacturer \"Feitian Technologies "
                         "Co., Ltd.\")"});
}

// What the report says about one key of a library that lies or differs, and
// whether the key still counts as usable.
TEST(Diagnosis, NamesWhatALibraryReportsAboutAKey) {
  struct Case {
    const char* pszName;
    // A plain function pointer, which lambdas without captures convert to; that is why the library
    // and the certificate's key are passed as arguments.
    void (*fnScript)(const fakes::CTestSkfLibrary& lib, const ECCPUBLICKEYBLOB& certKey);
    std::vector<std::string> vecLines;
    int nUsable;
  };
  // The stale certificate case has an empty script: without SetPublicKey the library exports a key
  // other than the certificate's.
  const Case cases[] = {
      {"no retries left", [](const fakes::CTestSkfLibrary& lib, const ECCPUBLICKEYBLOB& key) {
         lib.SetPublicKey(&key);
         lib.SetUserPin("20486197", 6, 0);
       },
       {"PIN retries left:         0 of 6: the PIN is LOCKED", "usable:                   no (PIN locked)"}, 0},
      {"retries above the maximum", [](const fakes::CTestSkfLibrary& lib, const ECCPUBLICKEYBLOB& key) {
         lib.SetPublicKey(&key);
         // Nine left of five can't be true, so the count is reported as unknown, and the key stays
         // usable because this is not a lock.
         lib.SetUserPin("20486197", 5, 9);
       },
       {"PIN retries left:         unknown (the library reports 9 of 5)", "usable:                   yes"}, 1},
      {"a stale certificate", [](const fakes::CTestSkfLibrary&, const ECCPUBLICKEYBLOB&) {},
       {"certificate's key:        DIFFERS from the container's signing key", "usable:                   no"}, 0},
      {"a digest without Z", [](const fakes::CTestSkfLibrary& lib, const ECCPUBLICKEYBLOB& key) {
         lib.SetPublicKey(&key);
         // A digest that leaves out Z is reported, but does not make the key unusable.
         lib.SetDigestMode(TESTSKF_DIGEST_WITHOUT_Z);
       },
       {"library digest:           ignores Z", "usable:                   yes"}, 1},
      {"a second key that does not connect", [](const fakes::CTestSkfLibrary& lib, const ECCPUBLICKEYBLOB& key) {
         lib.SetPublicKey(&key);
         // The last argument is what connecting to key2 returns. The key still counts as plugged
         // in, while key1 alone is usable.
         lib.AddDevice("key2", fakes::MakeDevInfo("HSIC", "S2"), SAR_DEVICE_REMOVED);
       },
       {"keys:                     2 plugged in", "device name:              key2",
        "connects:                 NO (0x0a000023)"}, 1},
  };
  fakes::CTestSkfLibrary lib(fakes::LibFile("SKF_APP"));
  const std::string strCert = MakeCertificate("Diag User");
  const ECCPUBLICKEYBLOB certKey = BlobOf(strCert);
  CDeviceConfig config;
  config.strSkfAppFile = fakes::LibFile("SKF_APP");
  config.strSmartCtcApiHidFile = config.strMrvcaCspFile = fakes::LibFile("NoSuchLibrary");
  CDeviceEnv env(config, SystemLibraryLoader(), fakes::TestSkfFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // The library and the environment serve all cases, so each one starts clean and no script
    // leaks into the next.
    lib.Reset();
    lib.AddDevice("key1", fakes::MakeDevInfo("HSIC", "S1"));
    lib.SetCertificate(TRUE, reinterpret_cast<const BYTE*>(strCert.data()), static_cast<ULONG>(strCert.size()));
    // The script runs after the common setup, so it can add to or change the key already plugged
    // in.
    c.fnScript(lib, certKey);
    std::string strReport;
    EXPECT_EQ(DiagnoseKeys(env, strReport), c.nUsable) << strReport;
    // Searches the whole report, since the expected lines may belong to the library or to either
    // key.
    ExpectLines(strReport, c.vecLines);
  }
}

}  // namespace
}  // namespace qal
