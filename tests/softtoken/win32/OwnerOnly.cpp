// Reads the access list of the file or folder: no entry may let in everyone,
// the authenticated users or the local users group (on Windows a folder in
// C:\ProgramData would inherit the users' read access). Wine keeps no access
// lists of its own and reports one made from the Unix mode.
#include "tests/softtoken/OwnerOnly.h"

#include <windows.h>

#include <aclapi.h>

#include "platform/win32/Win32Text.h"

namespace qal::test {
namespace {

bool IsSomeoneElse(PSID pSid) {
  for (WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinAnonymousSid})
    if (::IsWellKnownSid(pSid, type)) return true;
  return false;
}

}  // namespace

bool IsOwnerOnly(const std::string& strPath) {
  PACL pDacl = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  if (::GetNamedSecurityInfoW(WideFromUtf8(strPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &pDacl, nullptr, &pDescriptor) != ERROR_SUCCESS)
    return false;
  bool bOwnerOnly = pDacl != nullptr;  // a null list lets everyone in
  for (DWORD i = 0; bOwnerOnly && i < pDacl->AceCount; ++i) {
    ACE_HEADER* pHeader = nullptr;
    if (!::GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader))) {
      bOwnerOnly = false;
    } else if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);
      bOwnerOnly = !IsSomeoneElse(reinterpret_cast<PSID>(&pAce->SidStart));
    }
  }
  ::LocalFree(pDescriptor);
  return bOwnerOnly;
}

}  // namespace qal::test
