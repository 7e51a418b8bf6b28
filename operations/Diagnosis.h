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
// It never presents a PIN and never signs. A key is usable when its
// application and container open, its certificate reads, and pages reach it.
#pragma once

#include <string>

namespace qal {

class CDeviceEnv;

// Appends the report to strReport; returns the number of usable keys.
int DiagnoseKeys(CDeviceEnv& env, std::string& strReport);

}  // namespace qal
