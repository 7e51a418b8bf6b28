/*
 * Applies the settings one by one through a helper that reports a failure and returns false. The
 * results are gathered with &=, which, unlike &&, still makes the next call after a failure.
 */
#include "host/win32/ScmServiceConfig.h"

#include <iterator>

#include "host/StderrLine.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

bool Change(SC_HANDLE hService, DWORD dwLevel, void* pInfo, const char* pszWhat) {
  if (::ChangeServiceConfig2W(hService, dwLevel, pInfo)) return true;
  // Read at once, before building the message can overwrite it.
  const DWORD dwError = ::GetLastError();
  WriteStderrLine(std::string("qalservice: /install: cannot set the service's ") + pszWhat + " (level " +
                  std::to_string(dwLevel) + "), going on without it: " + SystemErrorText(dwError));
  return false;
}

}  // namespace

bool ConfigureService(SC_HANDLE hService, const std::wstring& strDescriptionText) {
  bool bAll = true;
  // A copy, because the structure takes a pointer to writable text.
  std::wstring strDescription = strDescriptionText;
  SERVICE_DESCRIPTIONW description{strDescription.data()};
  bAll &= Change(hService, SERVICE_CONFIG_DESCRIPTION, &description, "description");

  // The SCM repeats the last action for failures beyond the array, so the third entry also serves
  // the fourth.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, kFirstRestartMs},
                         {SC_ACTION_RESTART, kFirstRestartMs},
                         {SC_ACTION_RESTART, kLaterRestartMs}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  bAll &= Change(hService, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "recovery actions");
  // Without this flag the actions run only when the process ends without reporting stopped.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  bAll &= Change(hService, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag, "recovery after a stop with an error");

  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  bAll &= Change(hService, SERVICE_CONFIG_SERVICE_SID_INFO, &sid, "service SID type");

  // The length is passed because the list holds zeros inside: from the pointer alone the string
  // would end after the first name.
  std::wstring strPrivileges(kRequiredPrivileges, std::size(kRequiredPrivileges));  // with both final zeros
  SERVICE_REQUIRED_PRIVILEGES_INFOW privileges{strPrivileges.data()};
  bAll &= Change(hService, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges, "required privileges");
  return bAll;
}

}  // namespace qal
