// "qalservice /diagnose": a report in plain words on every configured vendor
// library and every key found through it, for a support desk to ask a user
// for. Per library: the file it resolves to, whether it passes the ownership
// check, whether it loads (with the loader's own reason), which functions it
// lacks, and how many keys it lists. Per key, about one screen: manufacturer,
// serial number, label, whether the application "moranvel" and the container
// "LAB_USERCERT" open, the signing certificate's subject, issuer and
// validity, the PIN retries left (when the library has SKF_GetPINInfo), and
// whether a page naming the key's manufacturer reaches this library.
//
// Also: keys the library lists that do not connect (with the code), a PIN
// with no retries left ("usable: no (PIN locked)"), retry counts above the
// maximum (shown as unknown), a certificate whose key is not the container's
// signing key, and a library whose digest leaves out Z.
//
// It never presents a PIN and never signs. A key is usable when its
// application and container open, its certificate reads and holds the
// container's key, its PIN is not locked, and pages reach it.
#pragma once

#include <string>

namespace qal {

class CDeviceEnv;

struct CDeviceConfig;
struct CLibrarySlot;

// Appends the report to strReport; returns the number of usable keys.
int DiagnoseKeys(CDeviceEnv& env, std::string& strReport);

// Its parts, for a report made library by library (each in its worker):
// the [manufacturers] lines that name no library; one library's section,
// numbering its keys on from nKeys (which it advances), returning its usable
// keys; the closing count.
void DiagnoseMappings(const CDeviceConfig& config, std::string& strReport);
int DiagnoseLibrary(CDeviceEnv& env, const CLibrarySlot& library, int& nKeys, std::string& strReport);
void DiagnoseSummary(int nUsable, int nKeys, std::string& strReport);

}  // namespace qal
