// The installer and the service manager against wine's (or Windows') real
// Service Control Manager: the service's configuration and event source as
// /install writes them, a start through "sc.exe start", a user-defined
// control code and the stop control reaching the service, and the removal.
// Needs administrator rights (wine gives them to every program).
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"
#include "host/win32/ScmControl.h"
#include "platform/ModulePath.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"
#include "tests/fakes/ExpectedError.h"
#include "tests/fakes/win32/GrantEveryone.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

using CScHandle = CWin32Handle<SC_HANDLE, &::CloseServiceHandle>;

constexpr char kName[] = "qaltestsvc";
constexpr wchar_t kWideName[] = L"qaltestsvc";

// Built beside the test programs.
std::string TestServicePath() { return GetExecutableFolder() + "qal-test-service.exe"; }

// Removes the test service on every path out of a test, stopping it first.
class CServiceCleanup {
 public:
  ~CServiceCleanup() {
    CScHandle hManager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    CScHandle hService(hManager ? ::OpenServiceW(hManager.Get(), kWideName, SERVICE_ALL_ACCESS) : nullptr);
    if (!hService) return;
    SERVICE_STATUS status{};
    ::ControlService(hService.Get(), SERVICE_CONTROL_STOP, &status);
    ::DeleteService(hService.Get());
  }
};

CScHandle OpenTestService() {
  CScHandle hManager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  return CScHandle(hManager ? ::OpenServiceW(hManager.Get(), kWideName, SERVICE_ALL_ACCESS) : nullptr);
}

// Polls the service's state for at most 30 s; true once it is dwState.
bool WaitForState(SC_HANDLE hService, DWORD dwState) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  SERVICE_STATUS status{};
  while (::QueryServiceStatus(hService, &status) && status.dwCurrentState != dwState) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status.dwCurrentState == dwState;
}

bool WaitForLogLine(const std::string& strPath, const std::string& strLine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFileText(strPath).find(strLine + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::wstring ReadRegString(HKEY hKey, const wchar_t* pszName, DWORD& dwType) {
  wchar_t szValue[1024] = {};
  DWORD cbValue = sizeof szValue - sizeof(wchar_t);
  if (::RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(szValue), &cbValue) != ERROR_SUCCESS)
    return L"(missing)";
  return szValue;
}

// Whether this runs under wine, whose service manager keeps only some of the
// configuration (the description; not the recovery actions, the SID type or
// the privileges, which the scripted test reads from wine's trace instead).
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::vector<BYTE> QueryConfig2(SC_HANDLE hService, DWORD dwLevel, DWORD& dwError) {
  std::vector<BYTE> buffer(8192);
  DWORD cbNeeded = 0;
  dwError = ::QueryServiceConfig2W(hService, dwLevel, buffer.data(), DWORD(buffer.size()), &cbNeeded)
                ? ERROR_SUCCESS
                : ::GetLastError();
  return buffer;
}

// The configuration beyond CreateServiceW, each part read back where the
// service manager keeps it.
void ExpectTheServiceConfiguration(SC_HANDLE hService) {
  DWORD dwError = 0;
  std::vector<BYTE> description = QueryConfig2(hService, SERVICE_CONFIG_DESCRIPTION, dwError);
  ASSERT_EQ(dwError, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Utf8FromWide(reinterpret_cast<SERVICE_DESCRIPTIONW*>(description.data())->lpDescription),
            "qaltestsvc: the test service");
  if (UnderWine()) return;
  std::vector<BYTE> failure = QueryConfig2(hService, SERVICE_CONFIG_FAILURE_ACTIONS, dwError);
  ASSERT_EQ(dwError, DWORD(ERROR_SUCCESS));
  const auto* pFailure = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(failure.data());
  EXPECT_EQ(pFailure->dwResetPeriod, 86400u);
  ASSERT_EQ(pFailure->cActions, 3u);
  const DWORD kDelays[] = {5000, 5000, 60000};
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(pFailure->lpsaActions[i].Type, SC_ACTION_RESTART) << i;
    EXPECT_EQ(pFailure->lpsaActions[i].Delay, kDelays[i]) << i;
  }
  std::vector<BYTE> sid = QueryConfig2(hService, SERVICE_CONFIG_SERVICE_SID_INFO, dwError);
  ASSERT_EQ(dwError, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(reinterpret_cast<SERVICE_SID_INFO*>(sid.data())->dwServiceSidType, DWORD(SERVICE_SID_TYPE_UNRESTRICTED));
  std::vector<BYTE> privileges = QueryConfig2(hService, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, dwError);
  ASSERT_EQ(dwError, DWORD(ERROR_SUCCESS));
  const wchar_t* pszList = reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(privileges.data())->pmszRequiredPrivileges;
  std::string strList;
  for (const wchar_t* p = pszList; *p != L'\0'; p += wcslen(p) + 1) strList += Utf8FromWide(p) + " ";
  EXPECT_EQ(strList, "SeChangeNotifyPrivilege SeCreateGlobalPrivilege ");
}

TEST(ScmInstaller, WritesTheServiceAndItsEventSource) {
  CServiceCleanup cleanup;
  std::unique_ptr<IServiceInstaller> pInstaller = CreateScmInstaller("qaltestsvc: the test service");
  const std::string strExecutable = "C:\\Program Files\\qal service\\qalservice.exe";
  ASSERT_TRUE(pInstaller->Create(kName, strExecutable, EStartType::kAuto));
  test::SayErrorExpected("the service exists already");
  EXPECT_FALSE(pInstaller->Create(kName, strExecutable, EStartType::kAuto));

  CScHandle hService = OpenTestService();
  ASSERT_TRUE(hService);
  std::vector<BYTE> buffer(8192);
  auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  DWORD cbNeeded = 0;
  ASSERT_TRUE(::QueryServiceConfigW(hService.Get(), pConfig, DWORD(buffer.size()), &cbNeeded));
  EXPECT_EQ(pConfig->dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));  // no interactive flag
  EXPECT_EQ(pConfig->dwStartType, DWORD(SERVICE_AUTO_START));
  EXPECT_EQ(pConfig->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(Utf8FromWide(pConfig->lpBinaryPathName), "\"" + strExecutable + "\"");  // quoted: the path has blanks
  EXPECT_EQ(Utf8FromWide(pConfig->lpDisplayName), kName);
  EXPECT_EQ(Utf8FromWide(pConfig->lpServiceStartName), "LocalSystem");

  HKEY hRaw = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\qaltestsvc",
                            0, KEY_READ, &hRaw),
            ERROR_SUCCESS);
  CWin32Handle<HKEY, &::RegCloseKey> hKey(hRaw);
  DWORD dwType = 0;
  EXPECT_EQ(Utf8FromWide(ReadRegString(hKey.Get(), L"EventMessageFile", dwType)), strExecutable);  // not quoted
  EXPECT_EQ(dwType, DWORD(REG_EXPAND_SZ));
  DWORD dwTypes = 0, cbTypes = sizeof dwTypes;
  ASSERT_EQ(::RegQueryValueExW(hKey.Get(), L"TypesSupported", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwTypes),
                               &cbTypes),
            ERROR_SUCCESS);
  EXPECT_EQ(dwType, DWORD(REG_DWORD));
  EXPECT_EQ(dwTypes, 7u);

  ExpectTheServiceConfiguration(hService.Get());

  hService.Reset();
  EXPECT_EQ(pInstaller->Delete(kName), EDeleteResult::kDeleted);
  test::SayErrorExpected("the service no longer exists");
  EXPECT_EQ(pInstaller->Delete(kName), EDeleteResult::kNotFound);
}

// An executable in a folder that everyone may add files to is refused: a DLL
// planted beside it would run in the service. Nothing is created.
TEST(ScmInstaller, RefusesAnExecutableInAFolderOthersCanChange) {
  CServiceCleanup cleanup;
  CTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::ofstream(dir.File("qal-test-service.exe")) << "MZ";
  ASSERT_TRUE(test::GrantEveryone(dir.Path(), FILE_ADD_FILE | FILE_WRITE_DATA));
  test::SayErrorExpected("the install refuses a folder everyone may change");
  const std::string strExecutable = dir.Path() + "\\qal-test-service.exe";
  EXPECT_FALSE(CreateScmInstaller("qaltestsvc")->Create(kName, strExecutable, EStartType::kDemand));
  EXPECT_FALSE(OpenTestService());
}

TEST(ScmServiceManager, RunsTheServiceThroughStartControlsAndStop) {
  CServiceCleanup cleanup;
  const std::string strLog = GetExecutableFolder() + "test-service.log";
  std::remove(strLog.c_str());
  std::unique_ptr<IServiceInstaller> pInstaller = CreateScmInstaller("qaltestsvc: the test service");
  ASSERT_TRUE(pInstaller->Create(kName, TestServicePath(), EStartType::kDemand));
  CScHandle hService = OpenTestService();
  ASSERT_TRUE(hService);

  pInstaller->Start(kName);  // "sc.exe start qaltestsvc", not waited for
  ASSERT_TRUE(WaitForState(hService.Get(), SERVICE_RUNNING));

  SERVICE_STATUS status{};
  ASSERT_TRUE(::ControlService(hService.Get(), 200, &status)) << ::GetLastError();
  EXPECT_TRUE(WaitForLogLine(strLog, "control 200"));
  EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));

  ASSERT_TRUE(::ControlService(hService.Get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
  EXPECT_TRUE(WaitForLogLine(strLog, "control stop"));
  EXPECT_TRUE(WaitForState(hService.Get(), SERVICE_STOPPED));
  // Run returns only after the service entry has: the process never ends
  // (nor destroys the service) under a service thread that is still at work.
  ASSERT_TRUE(WaitForLogLine(strLog, "run returned"));
  const std::string strText = ReadFileText(strLog);
  EXPECT_LT(strText.find("entry returned\n"), strText.find("run returned\n")) << strText;

  hService.Reset();
  EXPECT_EQ(pInstaller->Delete(kName), EDeleteResult::kDeleted);
}

TEST(ScmServiceManager, RunFailsAtOnceOutsideTheScm) {
  class CNoHandler final : public IServiceHandler {
   public:
    void ServiceMain() override { m_bCalled = true; }
    void ControlHandler(EServiceControl) override { m_bCalled = true; }
    bool m_bCalled = false;
  } handler;
  EXPECT_FALSE(CreateScmServiceManager()->Run(kName, handler));
  EXPECT_FALSE(handler.m_bCalled);
}

// The SCM's control codes as the handler gets them: the known ones by name,
// the user-defined range with its code, and every other code (the SCM's
// notifications that the service did not ask for) as kOther.
TEST(ScmServiceManager, ControlCodesReachTheHandlerAsControls) {
  const struct {
    DWORD dwCode;
    EServiceControl eControl;
  } cases[] = {
      {SERVICE_CONTROL_STOP, EServiceControl::kStop},
      {SERVICE_CONTROL_PAUSE, EServiceControl::kPause},
      {SERVICE_CONTROL_CONTINUE, EServiceControl::kContinue},
      {SERVICE_CONTROL_INTERROGATE, EServiceControl::kInterrogate},
      {SERVICE_CONTROL_SHUTDOWN, EServiceControl::kShutdown},
      {SERVICE_CONTROL_PRESHUTDOWN, EServiceControl::kPreShutdown},
      {0, EServiceControl::kOther},
      {SERVICE_CONTROL_PARAMCHANGE, EServiceControl::kOther},
      {127, EServiceControl::kOther},
      {128, UserServiceControl(128)},
      {200, UserServiceControl(200)},
      {255, UserServiceControl(255)},
      {256, EServiceControl::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceControlFromScm(c.dwCode), c.eControl) << "code " << c.dwCode;
  }
}

}  // namespace
}  // namespace qal
