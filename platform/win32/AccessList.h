// The reading of one access list for the file trust checks
// (Win32FileTrust.cpp), apart so that tests can give it lists that a file
// system under test cannot hold.
//
// Every kind of entry is read:
//   - entries that allow (plain, object, callback and callback-object forms)
//     give their rights to their account; a callback (conditional) entry is
//     taken as if its condition held;
//   - entries that deny (the same four forms) take rights away from later
//     allowing entries of the same account, or of every account when they
//     deny Everyone, as Windows reads the list in order; a conditional deny,
//     or an object deny limited to one object type, may not apply and takes
//     nothing away;
//   - inherit-only entries apply to children, not to this object: skipped;
//   - audit, alarm, label and attribute entries grant nothing: skipped;
//   - any other kind of entry (the compound form, an unknown one) cannot be
//     judged and refuses the list.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qal {

// Why the list lets an untrusted account hold one of dwForbidden, as words
// that follow the object's path ("may be changed or replaced by Everyone
// (S-1-1-0)"); empty when it does not. fnTrusted tells the trusted accounts.
std::string UntrustedAccess(PACL pDacl, DWORD dwForbidden, const std::function<bool(PSID)>& fnTrusted);

// The account's name for messages: "BUILTIN\Users (S-1-5-32-545)", "Everyone
// (S-1-1-0)", or the SID alone when the system knows no name for it.
std::string AccountText(PSID pSid);

}  // namespace qal
