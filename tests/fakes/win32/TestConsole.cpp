/*
 * Finds or makes the console in the initialiser of a local static, so the work runs once and later
 * calls get the same answer.
 */
#include "tests/fakes/win32/TestConsole.h"

#include <windows.h>

namespace qal::test {

bool EnsureConsole() {
  static const bool s_bDone = [] {
    DWORD dwProcess = 0;
    // The count is 0 when no console is attached.
    if (::GetConsoleProcessList(&dwProcess, 1) != 0) return true;
    // Kept because AllocConsole replaces the standard handles.
    const HANDLE hIn = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE hOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE hErr = ::GetStdHandle(STD_ERROR_HANDLE);
    (void)::FreeConsole();
    const bool bMade = ::AllocConsole() != FALSE;
    ::SetStdHandle(STD_INPUT_HANDLE, hIn);
    ::SetStdHandle(STD_OUTPUT_HANDLE, hOut);
    ::SetStdHandle(STD_ERROR_HANDLE, hErr);
    return bMade;
  }();
  return s_bDone;
}

}  // namespace qal::test
