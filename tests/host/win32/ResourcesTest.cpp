// The resources of the built programs and DLLs, read as Windows reads them:
// the message table of qalservice.exe has a text for every event the service
// writes (the Event Viewer shows it instead of "the description cannot be
// found"), and every file carries the project's version.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ModulePath.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// The shipped programs, beside the test programs' folder.
std::string BuiltFile(const char* pszName) { return GetExecutableFolder() + "..\\bin\\" + pszName; }

// Formats each listed message with "detail" as its insertion and compares the whole text. Only the
// ids in kEvents are checked, so a new event needs a row here.
TEST(Win32Resources, EveryEventHasItsText) {
  // Mapped as data, so no code of the executable runs and no imports are resolved. The deleter
  // frees the module on every return, including a failed ASSERT, and is not called for a null
  // handle.
  std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&::FreeLibrary)> module(
      ::LoadLibraryExW(WideFromUtf8(BuiltFile("qalservice.exe")).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE),
      &::FreeLibrary);
  ASSERT_TRUE(module) << ::GetLastError();
  const struct {
    DWORD dwId;
    const char* pszText;  // the message with "detail" as its insertion string
  } kEvents[] = {
      {100, "The service detail was installed."},
      {101, "The service detail was uninstalled."},
      {102, "The service detail could not be uninstalled."},
      {103, "The service's control handler could not be registered; the service did not start."},
      {104, "The service could not start."},
      {105, "The service started."},
      {106, "The service received a control code that it does not handle."},
      {108, "The service stopped."},
      {109, "A request was refused: detail"},
      {110, "An entry of the origins setting was skipped: detail"},
      {111, "A file that the service trusts was not used: detail"},
      {112, "The service cannot listen: detail"},
      {114, "detail"},
      {115, "The service is not accepting connections for now: detail"},
      {116, "A call into a vendor library did not return in time: detail"},
      {117, "A vendor library's worker process ended: detail"},
  };
  for (const auto& event : kEvents) {
    wchar_t szDetail[] = L"detail";
    // FORMAT_MESSAGE_ARGUMENT_ARRAY makes FormatMessageW read its last parameter as an array of
    // DWORD_PTR, hence the cast to va_list* in the call. The array has one element: a message that
    // used %2 would read past its end.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(szDetail)};
    wchar_t szText[512] = {};
    const DWORD cch = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module.get(),
                                       event.dwId, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), szText, 512,
                                       reinterpret_cast<va_list*>(args));
    // FormatMessageW returns 0 on failure, for instance when the module has no text for this id
    // and language.
    ASSERT_NE(cch, 0u) << "event " << event.dwId << ": " << ::GetLastError();
    // Message table texts normally end in a line break; the loop that follows strips it, so that
    // kEvents can hold the bare sentences.
    std::string strText = Utf8FromWide(std::wstring(szText, cch));
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) strText.pop_back();
    EXPECT_EQ(strText, event.pszText) << "event " << event.dwId;
  }
}

// Looks a name up in one fixed language and code page block. A file that keeps its strings under
// another block yields "(missing)", as does an empty value, and the comparison then fails with a
// readable text.
std::string VersionString(const std::vector<BYTE>& info, const char* pszName) {
  void* pValue = nullptr;
  UINT cchValue = 0;
  const std::wstring strKey = L"\\StringFileInfo\\040904B0\\" + WideFromUtf8(pszName);
  if (!::VerQueryValueW(info.data(), strKey.c_str(), &pValue, &cchValue) || cchValue == 0) return "(missing)";
  // pValue points into info, so the text is copied out while the buffer is still alive.
  return Utf8FromWide(static_cast<const wchar_t*>(pValue));
}

TEST(Win32Resources, EveryFileCarriesTheProjectsVersion) {
  for (const char* pszName : {"qalservice.exe", "qal-softtoken.exe", "qalsofttoken.dll", "qal-msi-config.exe"}) {
    // Names the file in every failure below. A failed ASSERT leaves the whole test, so the files
    // after it in the list are not looked at.
    SCOPED_TRACE(pszName);
    const std::wstring strPath = WideFromUtf8(BuiltFile(pszName));
    DWORD dwHandle = 0;
    const DWORD cbInfo = ::GetFileVersionInfoSizeW(strPath.c_str(), &dwHandle);
    // Zero means that the file could not be read or has no version resource; info would then be
    // empty.
    ASSERT_NE(cbInfo, 0u) << ::GetLastError();
    std::vector<BYTE> info(cbInfo);
    ASSERT_TRUE(::GetFileVersionInfoW(strPath.c_str(), 0, cbInfo, info.data()));
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    // The root block is the binary version, apart from the strings. pFixed points into info and is
    // valid only as long as that vector.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    const std::string strFixed = std::to_string(HIWORD(pFixed->dwFileVersionMS)) + "." +
                                 std::to_string(LOWORD(pFixed->dwFileVersionMS)) + "." +
                                 std::to_string(HIWORD(pFixed->dwFileVersionLS)) + "." +
                                 std::to_string(LOWORD(pFixed->dwFileVersionLS));
    EXPECT_EQ(strFixed, QAL_VERSION_DOTS);
    EXPECT_EQ(VersionString(info, "FileVersion"), QAL_VERSION_DOTS);
    EXPECT_EQ(VersionString(info, "ProductVersion"), QAL_VERSION_DOTS);
    // Catches a program that was built with the version resource of another.
    EXPECT_EQ(VersionString(info, "OriginalFilename"), pszName);
  }
}

}  // namespace
}  // namespace qal
