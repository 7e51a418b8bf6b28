// Installs and removes the service with the Windows Service Control Manager.
//
// Create: refuses an executable that users other than the administrators
// could change or replace, or whose folder they could add files to (a DLL
// planted beside it would run as the local system account; the checks of
// platform/FileTrust.h); then CreateServiceW for a service in a process of
// its own (no interactive flag), the given start type, normal error control,
// the local system account and the executable's path in double quotation
// marks (a path with blanks would otherwise be split at the first one); its
// description, recovery, SID type and privileges (ScmServiceConfig.h); then
// the event source of the same name under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application, with the
// executable as "EventMessageFile" and "TypesSupported" 7 (error, warning and
// information). Delete: OpenServiceW with the DELETE right and DeleteService;
// the event source stays. Start: "sc.exe start <name>" through ShellExecuteW,
// without a window and without waiting. Each failure says why on standard
// error.
#include <windows.h>

#include <shellapi.h>

#include "host/IServiceInstaller.h"
#include "host/StderrLine.h"
#include "host/win32/ScmServiceConfig.h"
#include "platform/FileTrust.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

using CScHandle = CWin32Handle<SC_HANDLE, &::CloseServiceHandle>;
using CRegKey = CWin32Handle<HKEY, &::RegCloseKey>;

constexpr wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

void SayWhy(const char* pszWhat, const std::string& strWhy, DWORD dwError) {
  WriteStderrLine(std::string("qalservice: ") + pszWhat + ": " + strWhy + ": " + SystemErrorText(dwError));
}

CScHandle OpenManager(const char* pszWhat) {
  CScHandle hManager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!hManager) SayWhy(pszWhat, "cannot open the service control manager", ::GetLastError());
  return hManager;
}

// The registry calls return their error code; they do not set the last error.
LONG SetString(HKEY hKey, const wchar_t* pszName, DWORD dwType, const std::wstring& strValue) {
  const DWORD cbData = static_cast<DWORD>((strValue.size() + 1) * sizeof(wchar_t));  // with the final zero
  return ::RegSetValueExW(hKey, pszName, 0, dwType, reinterpret_cast<const BYTE*>(strValue.c_str()), cbData);
}

LONG SetDword(HKEY hKey, const wchar_t* pszName, DWORD dwValue) {
  return ::RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
}

// The event source's registry values; the service stays created when they cannot be written.
bool WriteEventSourceKey(const std::wstring& strName, const std::wstring& strExecutable) {
  HKEY hRaw = nullptr;
  const LONG nResult = ::RegCreateKeyW(HKEY_LOCAL_MACHINE, (kEventSourceKey + strName).c_str(), &hRaw);
  CRegKey hKey(hRaw);
  if (nResult != ERROR_SUCCESS) {
    SayWhy("/install", "cannot create the event source's registry key", static_cast<DWORD>(nResult));
    return false;
  }
  LONG nWrite = SetString(hKey.Get(), L"EventMessageFile", REG_EXPAND_SZ, strExecutable);
  if (nWrite == ERROR_SUCCESS) nWrite = SetDword(hKey.Get(), L"TypesSupported", kTypesSupported);
  if (nWrite != ERROR_SUCCESS) {
    SayWhy("/install", "cannot write the event source's registry values", static_cast<DWORD>(nWrite));
    return false;
  }
  return true;
}

class CScmInstaller final : public IServiceInstaller {
 public:
  explicit CScmInstaller(std::string strDescription) : m_strDescription(std::move(strDescription)) {}

  bool Create(const std::string& strName, const std::string& strExecutable, EStartType eStartType) override {
    std::string strWhy;
    if (CheckTrustedFile(strExecutable, strWhy) == ETrust::kRefused) {
      WriteStderrLine("qalservice: /install: refused, install it in a folder that only administrators can change: " +
                      strWhy);
      return false;
    }
    CScHandle hManager = OpenManager("/install");
    if (!hManager) return false;
    const std::wstring strWideName = WideFromUtf8(strName);
    const std::wstring strWideExecutable = WideFromUtf8(strExecutable);
    const std::wstring strCommand = L"\"" + strWideExecutable + L"\"";
    CScHandle hService(::CreateServiceW(hManager.Get(), strWideName.c_str(), strWideName.c_str(), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS,
                                        eStartType == EStartType::kAuto ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                        SERVICE_ERROR_NORMAL, strCommand.c_str(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
    if (!hService) {
      SayWhy("/install", "cannot create the service " + strName, ::GetLastError());
      return false;
    }
    (void)ConfigureService(hService.Get(), WideFromUtf8(m_strDescription));  // says what it could not set
    return WriteEventSourceKey(strWideName, strWideExecutable);
  }

  EDeleteResult Delete(const std::string& strName) override {
    CScHandle hManager = OpenManager("/uninstall");
    if (!hManager) return EDeleteResult::kNotFound;
    CScHandle hService(::OpenServiceW(hManager.Get(), WideFromUtf8(strName).c_str(), DELETE));
    if (!hService) {
      SayWhy("/uninstall", "cannot open the service " + strName, ::GetLastError());
      return EDeleteResult::kNotFound;
    }
    if (::DeleteService(hService.Get())) return EDeleteResult::kDeleted;
    SayWhy("/uninstall", "cannot delete the service " + strName, ::GetLastError());
    return EDeleteResult::kFailed;
  }

  void Start(const std::string& strName) override {
    const std::wstring strParameters = L"start " + WideFromUtf8(strName);
    (void)::ShellExecuteW(nullptr, L"open", L"sc.exe", strParameters.c_str(), nullptr, SW_HIDE);
  }

 private:
  std::string m_strDescription;
};

}  // namespace

std::unique_ptr<IServiceInstaller> CreateScmInstaller(const std::string& strDescription) {
  return std::make_unique<CScmInstaller>(strDescription);
}

}  // namespace qal
