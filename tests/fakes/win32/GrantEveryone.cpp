#include "tests/fakes/win32/GrantEveryone.h"

#include <aclapi.h>

#include "platform/win32/Win32Text.h"

namespace qal::test {

bool GrantEveryone(const std::string& strPath, DWORD dwRights) {
  PACL pOld = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  std::wstring strWide = WideFromUtf8(strPath);
  if (::GetNamedSecurityInfoW(strWide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pOld,
                              nullptr, &pDescriptor) != ERROR_SUCCESS)
    return false;
  wchar_t szEveryone[] = L"EVERYONE";
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = dwRights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = szEveryone;
  PACL pNew = nullptr;
  const bool bOk = ::SetEntriesInAclW(1, &access, pOld, &pNew) == ERROR_SUCCESS &&
                   ::SetNamedSecurityInfoW(strWide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, pNew, nullptr) == ERROR_SUCCESS;
  ::LocalFree(pNew);
  ::LocalFree(pDescriptor);
  return bOk;
}

}  // namespace qal::test
