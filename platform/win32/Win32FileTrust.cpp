// The ownership and access checks on Windows: the owner and the access list of
// the file and of each folder from it up to the drive's root, read with
// GetNamedSecurityInfoW (which follows links to their target).
//
// Trusted accounts are the local system, the administrators, TrustedInstaller
// and the user the process runs as. Every other account is "someone else": it
// must own none of these, and no entry of their access lists may give it a
// right that replaces what the service reads:
//   - on the file itself: writing its data, changing its access list or
//     owner, deleting it (and so renaming it);
//   - on the folder that holds it: the same, and adding files (which plants a
//     file where none is yet, as a missing config.ini);
//   - on every folder further up: changing its access list or owner, deleting
//     it or deleting its children (which lets the folder below be swapped).
//     Adding a folder is allowed there, as the users may on C:\ itself.
// A missing access list (everyone may do everything) is refused. The entries
// of a list are read as platform/win32/AccessList.h says: every kind, denying
// entries included; accounts are named in the messages.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/FileTrust.h"
#include "platform/win32/AccessList.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

constexpr DWORD kReplaceRights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
constexpr DWORD kFileRights = kReplaceRights | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
constexpr DWORD kHolderRights = kReplaceRights | FILE_ADD_FILE | FILE_DELETE_CHILD | GENERIC_WRITE;
constexpr DWORD kAncestorRights = kReplaceRights | FILE_DELETE_CHILD;

// TrustedInstaller's service SID.
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The SID of the user the process runs as; empty when it cannot be read.
std::vector<BYTE> ProcessUserSid() {
  HANDLE hToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken)) return {};
  std::unique_ptr<void, decltype(&::CloseHandle)> token(hToken, &::CloseHandle);
  DWORD cbNeeded = 0;
  ::GetTokenInformation(hToken, TokenUser, nullptr, 0, &cbNeeded);
  std::vector<BYTE> info(cbNeeded);
  if (cbNeeded == 0 || !::GetTokenInformation(hToken, TokenUser, info.data(), cbNeeded, &cbNeeded)) return {};
  PSID pSid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const BYTE* pBytes = static_cast<const BYTE*>(pSid);
  return std::vector<BYTE>(pBytes, pBytes + ::GetLengthSid(pSid));
}

// The SID written as text; empty when the text is not one.
std::vector<BYTE> SidFromText(const wchar_t* pszSid) {
  PSID pSid = nullptr;
  if (!::ConvertStringSidToSidW(pszSid, &pSid)) return {};
  std::unique_ptr<void, decltype(&::LocalFree)> owner(pSid, &::LocalFree);
  const BYTE* pBytes = static_cast<const BYTE*>(pSid);
  return std::vector<BYTE>(pBytes, pBytes + ::GetLengthSid(pSid));
}

bool Equals(PSID pSid, const std::vector<BYTE>& sid) {
  return !sid.empty() && ::EqualSid(pSid, const_cast<BYTE*>(sid.data()));
}

bool IsTrustedSid(PSID pSid) {
  static const std::vector<BYTE> s_processUser = ProcessUserSid();
  static const std::vector<BYTE> s_trustedInstaller = SidFromText(kTrustedInstallerSid);
  return ::IsWellKnownSid(pSid, WinLocalSystemSid) || ::IsWellKnownSid(pSid, WinBuiltinAdministratorsSid) ||
         ::IsWellKnownSid(pSid, WinCreatorOwnerSid) || Equals(pSid, s_processUser) ||
         Equals(pSid, s_trustedInstaller);
}

// Why strPath, with the rights that no one else may hold, is not safe; empty when it is.
std::string Unsafe(const std::string& strPath, DWORD dwForbidden) {
  PSID pOwner = nullptr;
  PACL pDacl = nullptr;
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  const DWORD dwError =
      ::GetNamedSecurityInfoW(WideFromUtf8(strPath).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner, nullptr, &pDacl,
                              nullptr, &pDescriptor);
  if (dwError != ERROR_SUCCESS) return "cannot check " + strPath + ": " + SystemErrorText(dwError);
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor(pDescriptor, &::LocalFree);
  if (pOwner == nullptr || !IsTrustedSid(pOwner)) {
    return strPath + " is owned by " + (pOwner ? AccountText(pOwner) : std::string("no one")) +
           ", neither an administrator nor the user that the service runs as";
  }
  if (pDacl == nullptr) return strPath + " has no access list, so every user may change it";
  const std::string strWhy = UntrustedAccess(pDacl, dwForbidden, &IsTrustedSid);
  return strWhy.empty() ? strWhy : strPath + " " + strWhy;
}

// The folder that holds strPath (a full path); empty at a root.
std::string ParentOf(const std::string& strPath) {
  const size_t pos = strPath.find_last_of("\\/");
  if (pos == std::string::npos || pos + 1 == strPath.size()) return std::string();
  std::string strParent = strPath.substr(0, pos);
  if (strParent.size() == 2 && strParent[1] == ':') strParent += '\\';  // "C:" is the drive's current folder
  return strParent == strPath ? std::string() : strParent;
}

std::string FullPath(const std::string& strPath) {
  const std::wstring strWide = WideFromUtf8(strPath);
  const DWORD cch = ::GetFullPathNameW(strWide.c_str(), 0, nullptr, nullptr);
  std::wstring strFull(cch, L'\0');
  if (cch == 0 || ::GetFullPathNameW(strWide.c_str(), cch, strFull.data(), nullptr) >= cch) return std::string();
  strFull.resize(cch - 1);
  return Utf8FromWide(strFull);
}

ETrust Check(const std::string& strPath, bool bFolder, std::string& strWhy) {
  const DWORD dwAttributes = ::GetFileAttributesW(WideFromUtf8(strPath).c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD dwError = ::GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return ETrust::kMissing;
    strWhy = "cannot check " + strPath + ": " + SystemErrorText(dwError);
    return ETrust::kRefused;
  }
  if (bFolder != ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    strWhy = strPath + (bFolder ? " is not a folder" : " is not a regular file");
    return ETrust::kRefused;
  }
  const std::string strFull = FullPath(strPath);
  if (strFull.empty()) {
    strWhy = "cannot resolve " + strPath;
    return ETrust::kRefused;
  }
  strWhy = Unsafe(strFull, bFolder ? kHolderRights : kFileRights);
  if (!strWhy.empty()) return ETrust::kRefused;
  std::string strFolder = ParentOf(strFull);
  for (bool bHolder = !bFolder; !strFolder.empty(); bHolder = false, strFolder = ParentOf(strFolder)) {
    strWhy = Unsafe(strFolder, bHolder ? kHolderRights : kAncestorRights);
    if (!strWhy.empty()) return ETrust::kRefused;
  }
  return ETrust::kTrusted;
}

}  // namespace

ETrust CheckTrustedFile(const std::string& strPath, std::string& strWhy, std::string* pResolved) {
  const ETrust trust = Check(strPath, false, strWhy);
  if (pResolved != nullptr) *pResolved = trust == ETrust::kTrusted ? FullPath(strPath) : std::string();
  return trust;
}

ETrust CheckTrustedFolder(const std::string& strPath, std::string& strWhy, std::string* pResolved) {
  const ETrust trust = Check(strPath, true, strWhy);
  if (pResolved != nullptr) *pResolved = trust == ETrust::kTrusted ? FullPath(strPath) : std::string();
  return trust;
}

}  // namespace qal
