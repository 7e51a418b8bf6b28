#include "platform/win32/AccessList.h"

#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

enum class EKind { kAllow, kDeny, kConditionalDeny, kNone, kUnknown };

struct CEntry {
  EKind kind = EKind::kUnknown;
  DWORD dwMask = 0;
  PSID pSid = nullptr;
};

// The SID of an object entry follows its flags and the object types it names.
PSID ObjectEntrySid(ACE_HEADER* pHeader, bool& bObjectTypePresent) {
  auto* pAce = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(pHeader);  // the same layout for every object form
  BYTE* pAfter = reinterpret_cast<BYTE*>(&pAce->ObjectType);
  bObjectTypePresent = (pAce->Flags & ACE_OBJECT_TYPE_PRESENT) != 0;
  if (bObjectTypePresent) pAfter += sizeof(GUID);
  if ((pAce->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) pAfter += sizeof(GUID);
  return reinterpret_cast<PSID>(pAfter);
}

CEntry ReadEntry(ACE_HEADER* pHeader) {
  CEntry entry;
  bool bObjectType = false;
  switch (pHeader->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
      auto* pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);  // the same layout for the four
      entry.dwMask = pAce->Mask;
      entry.pSid = &pAce->SidStart;
      entry.kind = pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE || pHeader->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
                       ? EKind::kAllow
                   : pHeader->AceType == ACCESS_DENIED_ACE_TYPE ? EKind::kDeny
                                                                 : EKind::kConditionalDeny;
      return entry;
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      entry.dwMask = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(pHeader)->Mask;
      entry.pSid = ObjectEntrySid(pHeader, bObjectType);
      if (pHeader->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
          pHeader->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
        entry.kind = EKind::kAllow;
      } else {
        entry.kind = pHeader->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE && !bObjectType ? EKind::kDeny
                                                                                        : EKind::kConditionalDeny;
      }
      return entry;
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
    case SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE:
    case SYSTEM_SCOPED_POLICY_ID_ACE_TYPE:
    case 0x14:  // SYSTEM_PROCESS_TRUST_LABEL_ACE_TYPE
      entry.kind = EKind::kNone;
      return entry;
    default:
      return entry;
  }
}

// Rights denied so far: to one account, or to everyone.
struct CDenied {
  PSID pSid;
  DWORD dwMask;
};

DWORD DeniedTo(PSID pSid, const std::vector<CDenied>& vecDenied) {
  DWORD dwMask = 0;
  for (const CDenied& denied : vecDenied) {
    if (::EqualSid(denied.pSid, pSid) || ::IsWellKnownSid(denied.pSid, WinWorldSid)) dwMask |= denied.dwMask;
  }
  return dwMask;
}

}  // namespace

std::string UntrustedAccess(PACL pDacl, DWORD dwForbidden, const std::function<bool(PSID)>& fnTrusted) {
  std::vector<CDenied> vecDenied;
  for (DWORD i = 0; i < pDacl->AceCount; ++i) {
    ACE_HEADER* pHeader = nullptr;
    if (!::GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader))) return "has an access list that cannot be read";
    if ((pHeader->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const CEntry entry = ReadEntry(pHeader);
    switch (entry.kind) {
      case EKind::kUnknown:
        return "has an access entry of a kind that cannot be judged (type " +
               std::to_string(pHeader->AceType) + ")";
      case EKind::kNone:
      case EKind::kConditionalDeny:
        break;
      case EKind::kDeny:
        vecDenied.push_back({entry.pSid, entry.dwMask});
        break;
      case EKind::kAllow:
        if ((entry.dwMask & dwForbidden & ~DeniedTo(entry.pSid, vecDenied)) != 0 && !fnTrusted(entry.pSid)) {
          return "may be changed or replaced by " + AccountText(entry.pSid);
        }
        break;
    }
  }
  return std::string();
}

std::string AccountText(PSID pSid) {
  std::string strSid = "an unknown account";
  LPWSTR pszSid = nullptr;
  if (::ConvertSidToStringSidW(pSid, &pszSid)) {
    strSid = Utf8FromWide(pszSid);
    ::LocalFree(pszSid);
  }
  wchar_t szName[256] = {}, szDomain[256] = {};
  DWORD cchName = 256, cchDomain = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, pSid, szName, &cchName, szDomain, &cchDomain, &use) || szName[0] == L'\0') {
    return strSid;
  }
  const std::string strName = (szDomain[0] != L'\0' ? Utf8FromWide(szDomain) + "\\" : std::string()) + Utf8FromWide(szName);
  return strName + " (" + strSid + ")";
}

}  // namespace qal
