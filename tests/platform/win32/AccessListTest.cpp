// The reading of access lists by the trust checks, over lists built in memory
// entry by entry (a file system under wine keeps Unix modes and cannot hold
// denying, object or callback entries): every kind of entry is read, in
// order, and the account that may change the file is named.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/AccessList.h"

namespace qal {
namespace {

std::vector<BYTE> Sid(const wchar_t* pszSid) {
  PSID pSid = nullptr;
  if (!::ConvertStringSidToSidW(pszSid, &pSid)) return {};
  std::vector<BYTE> sid(static_cast<BYTE*>(pSid), static_cast<BYTE*>(pSid) + ::GetLengthSid(pSid));
  ::LocalFree(pSid);
  return sid;
}

const std::vector<BYTE> kEveryone = Sid(L"S-1-1-0");
const std::vector<BYTE> kUsers = Sid(L"S-1-5-32-545");
const std::vector<BYTE> kAdministrators = Sid(L"S-1-5-32-544");

constexpr DWORD kWrite = FILE_WRITE_DATA;
constexpr DWORD kRead = FILE_READ_DATA;

struct CAce {
  BYTE type;
  BYTE flags;
  DWORD mask;
  const std::vector<BYTE>* pSid;
  DWORD dwObjectFlags = 0;  // object forms: which object type GUIDs precede the SID
};

// One entry's bytes as Windows lays it out.
std::vector<BYTE> AceBytes(const CAce& ace) {
  const bool bObject = ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || ace.type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                       ace.type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
                       ace.type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
  std::vector<BYTE> bytes(sizeof(ACE_HEADER) + sizeof(DWORD));
  std::memcpy(&bytes[4], &ace.mask, 4);
  if (bObject) {
    bytes.resize(bytes.size() + 4);
    std::memcpy(&bytes[8], &ace.dwObjectFlags, 4);
    if (ace.dwObjectFlags & ACE_OBJECT_TYPE_PRESENT) bytes.resize(bytes.size() + sizeof(GUID), 0x11);
    if (ace.dwObjectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) bytes.resize(bytes.size() + sizeof(GUID), 0x22);
  }
  bytes.insert(bytes.end(), ace.pSid->begin(), ace.pSid->end());
  if (ace.type >= ACCESS_ALLOWED_CALLBACK_ACE_TYPE) bytes.insert(bytes.end(), {'a', 'r', 't', 'x'});  // condition
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  auto* pHeader = reinterpret_cast<ACE_HEADER*>(bytes.data());
  pHeader->AceType = ace.type;
  pHeader->AceFlags = ace.flags;
  pHeader->AceSize = static_cast<WORD>(bytes.size());
  return bytes;
}

std::vector<BYTE> Acl(const std::vector<CAce>& aces) {
  std::vector<BYTE> acl(1024);
  ::InitializeAcl(reinterpret_cast<PACL>(acl.data()), DWORD(acl.size()), ACL_REVISION_DS);
  for (const CAce& ace : aces) {
    std::vector<BYTE> bytes = AceBytes(ace);
    if (!::AddAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION_DS, MAXDWORD, bytes.data(), DWORD(bytes.size())))
      ADD_FAILURE() << "AddAce: " << ::GetLastError();
  }
  return acl;
}

bool IsAdministrators(PSID pSid) { return ::EqualSid(pSid, const_cast<BYTE*>(kAdministrators.data())) != FALSE; }

TEST(Win32AccessList, ReadsEveryKindOfEntryInOrder) {
  constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE, kDeny = ACCESS_DENIED_ACE_TYPE;
  constexpr DWORD kBothTypes = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;
  const struct {
    const char* pszCase;
    std::vector<CAce> aces;
    const char* pszRefusedFor;  // the account named, or null: trusted
  } kCases[] = {
      {"reading for everyone", {{kAllow, 0, kRead, &kEveryone}}, nullptr},
      {"writing for an administrator", {{kAllow, 0, kWrite, &kAdministrators}}, nullptr},
      {"writing for everyone", {{kAllow, 0, kWrite, &kEveryone}}, "S-1-1-0"},
      {"writing for users", {{kAllow, 0, kRead, &kEveryone}, {kAllow, 0, kWrite, &kUsers}}, "S-1-5-32-545"},
      {"inherit-only, for the children", {{kAllow, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, kWrite, &kEveryone}}, nullptr},
      {"object form", {{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, kWrite, &kEveryone}}, "S-1-1-0"},
      {"object form with both types", {{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, kWrite, &kUsers, kBothTypes}}, "S-1-5-32-545"},
      {"callback form", {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, kWrite, &kEveryone}}, "S-1-1-0"},
      {"callback object form", {{ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, kWrite, &kUsers, ACE_OBJECT_TYPE_PRESENT}},
       "S-1-5-32-545"},
      {"denied before allowed", {{kDeny, 0, kWrite, &kEveryone}, {kAllow, 0, kWrite | kRead, &kEveryone}}, nullptr},
      {"denied to everyone before allowed to users", {{kDeny, 0, kWrite, &kEveryone}, {kAllow, 0, kWrite, &kUsers}},
       nullptr},
      {"denied after allowed", {{kAllow, 0, kWrite, &kEveryone}, {kDeny, 0, kWrite, &kEveryone}}, "S-1-1-0"},
      {"denied to users only", {{kDeny, 0, kWrite, &kUsers}, {kAllow, 0, kWrite, &kEveryone}}, "S-1-1-0"},
      {"denied in part", {{kDeny, 0, kRead, &kEveryone}, {kAllow, 0, kWrite | kRead, &kEveryone}}, "S-1-1-0"},
      {"denied on a condition", {{ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, kWrite, &kEveryone}, {kAllow, 0, kWrite, &kEveryone}},
       "S-1-1-0"},
      {"denied object form", {{ACCESS_DENIED_OBJECT_ACE_TYPE, 0, kWrite, &kEveryone}, {kAllow, 0, kWrite, &kEveryone}},
       nullptr},
      {"denied for one object type",
       {{ACCESS_DENIED_OBJECT_ACE_TYPE, 0, kWrite, &kEveryone, ACE_OBJECT_TYPE_PRESENT}, {kAllow, 0, kWrite, &kEveryone}},
       "S-1-1-0"},
      {"an audit entry", {{SYSTEM_AUDIT_ACE_TYPE, 0, kWrite, &kEveryone}}, nullptr},
      {"the compound form", {{ACCESS_ALLOWED_COMPOUND_ACE_TYPE, 0, kRead, &kEveryone}}, "type 4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszCase);
    std::vector<BYTE> acl = Acl(c.aces);
    const std::string strWhy = UntrustedAccess(reinterpret_cast<PACL>(acl.data()), kWrite, &IsAdministrators);
    if (c.pszRefusedFor == nullptr) {
      EXPECT_EQ(strWhy, "");
    } else {
      EXPECT_NE(strWhy.find(c.pszRefusedFor), std::string::npos) << strWhy;
    }
  }
}

// Messages name the account, with its SID.
TEST(Win32AccessList, NamesAccounts) {
  std::vector<BYTE> everyone = kEveryone;
  EXPECT_EQ(AccountText(everyone.data()), "Everyone (S-1-1-0)");
  std::vector<BYTE> users = kUsers;
  EXPECT_EQ(AccountText(users.data()), "BUILTIN\\Users (S-1-5-32-545)");
  std::vector<BYTE> unknown = Sid(L"S-1-5-21-1-2-3-4242");
  EXPECT_EQ(AccountText(unknown.data()), "S-1-5-21-1-2-3-4242");
}

}  // namespace
}  // namespace qal
