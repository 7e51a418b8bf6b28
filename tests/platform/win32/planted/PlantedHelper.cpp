// A helper DLL as a vendor library ships it beside itself. Loading it writes
// its own path into the file that $QAL_PLANTED_MARKER names, so a test sees
// which copy ran, or that none did.
#include <windows.h>

extern "C" __declspec(dllexport) int PlantedHelper() { return 41; }

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t szMarker[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"QAL_PLANTED_MARKER", szMarker, MAX_PATH) == 0) return TRUE;
  wchar_t szSelf[MAX_PATH] = {};
  const DWORD cchSelf = ::GetModuleFileNameW(hInstance, szSelf, MAX_PATH);
  HANDLE hFile = ::CreateFileW(szMarker, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return TRUE;
  DWORD cbWritten = 0;
  ::WriteFile(hFile, szSelf, cchSelf * sizeof(wchar_t), &cbWritten, nullptr);
  ::CloseHandle(hFile);
  return TRUE;
}
