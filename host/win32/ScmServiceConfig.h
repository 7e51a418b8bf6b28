// The configuration that the installer gives a service beyond CreateServiceW,
// through ChangeServiceConfig2W: what an administrator expects of a service
// that runs as the local system account.
//   - a description, which the Services console shows;
//   - recovery: restart 5 s after the first and the second failure, then
//     every 60 s, the count of failures reset after a day; a stop with an
//     error code counts as a failure too (a port that another program held
//     at boot is tried again);
//   - a service SID of the unrestricted type (NT SERVICE\<name>), so that
//     files and keys can be granted to the service alone;
//   - the privileges the process keeps, all others removed from its token:
//     kRequiredPrivileges.
// The account stays the local system account: vendor libraries expect it
// (they open their USB devices and shared objects as it); the stripped token
// limits what a misbehaving library can do with it.
#pragma once

#include <windows.h>

#include <string>

namespace qal {

// What the service keeps: traversing folders it may not list (every process
// needs it) and creating objects in the global namespace, where vendor
// libraries share their device locks with the vendors' own tools.
inline constexpr wchar_t kRequiredPrivileges[] = L"SeChangeNotifyPrivilege\0SeCreateGlobalPrivilege\0";

inline constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
inline constexpr DWORD kFirstRestartMs = 5000;
inline constexpr DWORD kLaterRestartMs = 60000;

// Sets each part on hService. A part that the service manager cannot set
// (an older one, or wine, which knows only some of them) is named on standard
// error and the others are set all the same. True when every part was set.
bool ConfigureService(SC_HANDLE hService, const std::wstring& strDescription);

}  // namespace qal
