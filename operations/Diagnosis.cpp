#include "operations/Diagnosis.h"

#include <cstdio>
#include <vector>

#include "base/TextCompare.h"
#include "crypto/CertificateInfo.h"
#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/DeviceConfig.h"
#include "device/DeviceField.h"
#include "device/LibraryChoice.h"
#include "operations/KeyFrame.h"
#include "platform/FileTrust.h"

namespace qal {
namespace {

// A text for a terminal: control bytes shown as '?'.
std::string Shown(const std::string& strText) {
  std::string strShown = strText;
  for (char& c : strShown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return strShown;
}

std::string Code(ULONG ulCode) {
  char szCode[16];
  std::snprintf(szCode, sizeof(szCode), "0x%08x", static_cast<unsigned>(ulCode));
  return szCode;
}

std::string Joined(const std::vector<std::string>& vecNames) {
  std::string strJoined;
  for (const std::string& strName : vecNames) strJoined += (strJoined.empty() ? "" : ", ") + strName;
  return strJoined;
}

class CReport {
 public:
  explicit CReport(std::string& strOut) : m_strOut(strOut) {}

  void Line(const std::string& strText = std::string()) { m_strOut += strText + "\n"; }
  void Item(const char* szLabel, const std::string& strText) {
    char szLabelCol[32];
    std::snprintf(szLabelCol, sizeof(szLabelCol), "  %-26s", (std::string(szLabel) + ":").c_str());
    Line(szLabelCol + strText);
  }

 private:
  std::string& m_strOut;
};

std::string TrustText(const std::string& strPath) {
  std::string strWhy;
  switch (CheckTrustedFile(strPath, strWhy)) {
    case ETrust::kTrusted:
      return "passes (no other user can change the file or its folders)";
    case ETrust::kMissing:
      return "no such file";
    case ETrust::kRefused:
      break;
  }
  return "REFUSED, the service will not load it: " + strWhy;
}

// A library file that does not exist is not a fault: most machines hold the
// library of one vendor only. Says which keys would need it.
std::string NotInstalledText(const CLibrarySlot& library, const CDeviceConfig& config) {
  std::vector<std::string> vecTexts;
  for (const std::string& strText : ManufacturersFor(library.strKey, config)) vecTexts.push_back("\"" + Shown(strText) + "\"");
  const bool bFallback = EqualsIgnoreCase(library.strKey, "SKF_APP");
  if (vecTexts.empty() && !bFallback) return "not installed (no manufacturer leads pages to it)";
  std::string strWho = vecTexts.empty() ? "" : "the manufacturer " + Joined(vecTexts);
  if (bFallback) strWho += (strWho.empty() ? "" : " or ") + std::string("a manufacturer no other library serves");
  return "not installed (needed only for keys that report " + strWho + ")";
}

// The library's file, trust, loading and functions; true when it binds.
bool DescribeLibrary(CDeviceEnv& env, const CLibrarySlot& library, CReport& report) {
  CGmDevice device(library, env);
  report.Line("Library " + library.strKey);
  report.Item("file", device.LibraryPath());
  std::string strWhy;
  if (CheckTrustedFile(device.LibraryPath(), strWhy) == ETrust::kMissing) {
    report.Item("installed", NotInstalledText(library, env.Config()));
    return false;
  }
  report.Item("ownership check", TrustText(device.LibraryPath()));
  std::vector<std::string> vecRequired, vecOptional;
  if (!device.FindMissingFunctions(vecRequired, vecOptional)) {
    report.Item("loads", "NO: " + Shown(device.BindError()));
    return false;
  }
  report.Item("loads", "yes");
  if (!vecRequired.empty()) {
    report.Item("functions", "MISSING " + Joined(vecRequired) + ": the service cannot use this library");
    return false;
  }
  report.Item("functions", "every required one" +
                               (vecOptional.empty() ? std::string() : "; lacks the optional " + Joined(vecOptional)));
  return true;
}

// The signing certificate's subject, issuer and validity; true when it reads.
bool DescribeCertificate(CGmDevice& device, CCertificateInfo& cert, CReport& report) {
  std::string strDer;
  ULONG rv = device.ReadCertificate(strDer, true);
  if (rv != SAR_OK || !ReadCertificateInfo(strDer, cert)) {
    report.Item("signing certificate", rv != SAR_OK ? "cannot be read (" + Code(rv) + ")" : "NOT a certificate");
    return false;
  }
  static const char* const kValidity[] = {"NOT YET VALID", "valid now", "EXPIRED"};
  report.Item("certificate subject", Shown(cert.strSubject));
  report.Item("certificate issuer", Shown(cert.strIssuer));
  report.Item("certificate validity", cert.strNotBefore + " to " + cert.strNotAfter + ", " +
                                          kValidity[cert.nValidity + 1]);
  return true;
}

// Whether the certificate holds the container's signing key: a stale
// certificate gives signatures that a page cannot verify against it.
bool DescribeKeyMatch(CGmDevice& device, const CCertificateInfo& cert, CReport& report) {
  ECCPUBLICKEYBLOB key;
  ULONG rv = device.ExportSigningKey(key);
  if (rv != SAR_OK) {
    report.Item("signing key", "cannot be read (" + Code(rv) + ")");
    return false;
  }
  std::string strPoint = "\x04";
  strPoint.append(reinterpret_cast<const char*>(key.XCoordinate) + 32, 32);
  strPoint.append(reinterpret_cast<const char*>(key.YCoordinate) + 32, 32);
  const bool bMatch = cert.strPublicPoint == strPoint;
  report.Item("certificate's key", bMatch ? "the container's signing key"
                                          : "DIFFERS from the container's signing key: pages cannot verify its "
                                            "signatures against this certificate");
  return bMatch;
}

// Whether the library's digest includes Z; the service copes either way.
void DescribeDigest(CGmDevice& device, CReport& report) {
  bool bStandard = false;
  ULONG rv = device.CheckLibraryDigest(bStandard);
  report.Item("library digest", rv != SAR_OK ? "cannot be tested (" + Code(rv) + ")"
                                : bStandard ? "SM3(Z || data), the standard"
                                            : "ignores Z (the signer value of ID and key): the service re-signs "
                                              "its own standard digest");
}

// Whether a page naming this manufacturer reaches the library the key is in.
bool DescribeReach(CDeviceEnv& env, const CLibrarySlot& library, const std::string& strManufac, CReport& report) {
  const CLibrarySlot reached = LibraryFor(strManufac, env.Config());
  const bool bReached = EqualsIgnoreCase(reached.strKey, library.strKey);
  report.Item("pages reach it", bReached ? "yes" : "NO: pages naming this manufacturer reach library " +
                                                       reached.strKey + "; add the line \"" + Shown(strManufac) +
                                                       "=" + library.strKey + "\" to [manufacturers] in config.ini");
  return bReached;
}

// The PIN retries line; bLocked when none is left.
void DescribePinRetries(CGmDevice& device, bool& bLocked, CReport& report) {
  ULONG ulMax = 0, ulLeft = 0;
  ULONG rv = device.GetPinRetries(ulMax, ulLeft);
  bLocked = rv == SAR_OK && ulLeft == 0;
  std::string strText;
  if (rv == SAR_NOTSUPPORTYETERR) {
    strText = "not reported by this library";
  } else if (rv != SAR_OK) {
    strText = "not reported (" + Code(rv) + ")";
  } else if (ulLeft > ulMax) {
    strText = "unknown (the library reports " + std::to_string(ulLeft) + " of " + std::to_string(ulMax) + ")";
  } else {
    strText = std::to_string(ulLeft) + " of " + std::to_string(ulMax) + (bLocked ? ": the PIN is LOCKED" : "");
  }
  report.Item("PIN retries left", strText);
}

// One key's lines up to the first thing that fails; true when it is usable,
// else strWhy may say why in a few words.
bool CheckKey(CDeviceEnv& env, const CLibrarySlot& library, const Struct_DEVINFO& info, int nKey,
              CReport& report, std::string& strWhy) {
  const std::string strManufac(FieldText(info.Manufacturer));
  const std::string strSerial(FieldText(info.SerialNumber));
  report.Line();
  report.Line("Key " + std::to_string(nKey) + " (through library " + library.strKey + ")");
  report.Item("manufacturer", Shown(strManufac));
  report.Item("serial number", Shown(strSerial));
  report.Item("label", Shown(std::string(FieldText(info.Label))));

  CGmDevice device(library, env);
  ULONG rv = device.ConnectBySerial(strManufac, strSerial);
  if (rv != SAR_OK) {
    report.Item("connects", "NO (" + Code(rv) + ")");
    return false;
  }
  rv = device.OpenLevel(ELevel::kApplication, kApplicationName);
  report.Item("application \"moranvel\"", rv == SAR_OK ? "opens" : "does NOT open (" + Code(rv) + ")");
  if (rv != SAR_OK) return false;
  bool bLocked = false;
  DescribePinRetries(device, bLocked, report);
  rv = device.OpenLevel(ELevel::kContainer, kContainerName);
  report.Item("container \"LAB_USERCERT\"", rv == SAR_OK ? "opens" : "does NOT open (" + Code(rv) + ")");
  if (rv != SAR_OK) return false;

  CCertificateInfo cert;
  if (!DescribeCertificate(device, cert, report)) return false;
  const bool bKeyMatches = DescribeKeyMatch(device, cert, report);
  DescribeDigest(device, report);
  const bool bReached = DescribeReach(env, library, strManufac, report);
  if (bLocked) strWhy = "PIN locked";
  return bKeyMatches && bReached && !bLocked;
}

bool DescribeKey(CDeviceEnv& env, const CLibrarySlot& library, const Struct_DEVINFO& info, int nKey,
                 CReport& report) {
  std::string strWhy;
  const bool bUsable = CheckKey(env, library, info, nKey, report, strWhy);
  report.Item("usable", bUsable ? "yes" : strWhy.empty() ? "no" : "no (" + strWhy + ")");
  return bUsable;
}

// The present devices that do not connect: ListDevices passes over them,
// but a support desk needs to see them.
std::vector<std::pair<std::string, ULONG>> UnconnectableKeys(CDeviceEnv& env, const CLibrarySlot& library) {
  std::vector<std::pair<std::string, ULONG>> vecFailed;
  CGmDevice device(library, env);
  std::vector<std::string> vecNames;
  if (!device.BindLibrary() || device.EnumNames(ELevel::kDevice, vecNames) != SAR_OK) return vecFailed;
  for (const std::string& strName : vecNames) {
    const ULONG rv = device.OpenLevel(ELevel::kDevice, strName);
    if (rv != SAR_OK) vecFailed.emplace_back(strName, rv);
  }
  return vecFailed;
}

// The device records that a library lists; its connection ends before each
// key is connected on its own, so no key is connected twice at a time.
ULONG ListKeys(CDeviceEnv& env, const CLibrarySlot& library, std::vector<Struct_DEVINFO>& vecDevices) {
  CGmDevice lister(library, env);
  return lister.ListDevices(vecDevices);
}

// Mappings that name no configured library, which the service ignores.
void DescribeMappings(const CDeviceConfig& config, CReport& report) {
  CLibrarySlot slot;
  for (const auto& [strText, strKey] : config.vecManufacturers) {
    if (FindLibrary(strKey, config, slot)) continue;
    report.Line("[manufacturers] in config.ini: \"" + Shown(strText) + "\" names the library \"" + Shown(strKey) +
                "\", which [libraries] does not have; that line is ignored");
  }
}

// What to do when no key is usable.
std::string NextStepText(int nKeys) {
  if (nKeys == 0) {
    return "Next step: plug the key in. If it is plugged in, its vendor's SKF library is missing: put it where "
           "\"file\" above says for the key's manufacturer, or name it under [libraries] in config.ini.";
  }
  return "Next step: under each key above, the first line in capitals (NO, NOT, REFUSED, EXPIRED) says what "
         "keeps it from use.";
}

}  // namespace

void DiagnoseMappings(const CDeviceConfig& config, std::string& strReport) {
  CReport report(strReport);
  DescribeMappings(config, report);
}

int DiagnoseLibrary(CDeviceEnv& env, const CLibrarySlot& library, int& nKeys, std::string& strReport) {
  CReport report(strReport);
  report.Line();
  if (!DescribeLibrary(env, library, report)) return 0;
  std::vector<Struct_DEVINFO> vecDevices;
  ULONG rv = ListKeys(env, library, vecDevices);
  if (rv != SAR_OK) {
    report.Item("keys", "cannot be listed (" + Code(rv) + ")");
    return 0;
  }
  const std::vector<std::pair<std::string, ULONG>> vecFailed = UnconnectableKeys(env, library);
  const size_t nPresent = vecDevices.size() + vecFailed.size();
  report.Item("keys", nPresent == 0 ? "none plugged in" : std::to_string(nPresent) + " plugged in");
  int nUsable = 0;
  for (const Struct_DEVINFO& info : vecDevices) {
    if (DescribeKey(env, library, info, ++nKeys, report)) ++nUsable;
  }
  for (const auto& [strName, rvConnect] : vecFailed) {
    report.Line();
    report.Line("Key " + std::to_string(++nKeys) + " (through library " + library.strKey + ")");
    report.Item("device name", Shown(strName));
    report.Item("connects", "NO (" + Code(rvConnect) + ")");
    report.Item("usable", "no");
  }
  return nUsable;
}

void DiagnoseSummary(int nUsable, int nKeys, std::string& strReport) {
  CReport report(strReport);
  report.Line();
  report.Line(std::to_string(nUsable) + " usable key" + (nUsable == 1 ? "" : "s") + " of " + std::to_string(nKeys) +
              " found.");
  if (nUsable == 0) report.Line(NextStepText(nKeys));
}

int DiagnoseKeys(CDeviceEnv& env, std::string& strReport) {
  DiagnoseMappings(env.Config(), strReport);
  int nKeys = 0, nUsable = 0;
  for (const CLibrarySlot& library : ConfiguredLibraries(env.Config())) {
    nUsable += DiagnoseLibrary(env, library, nKeys, strReport);
  }
  DiagnoseSummary(nUsable, nKeys, strReport);
  return nUsable;
}

}  // namespace qal
