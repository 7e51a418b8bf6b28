// The Windows library loader, against the real test SKF DLLs on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// The test SKF DLLs are built into skf\ beside the test programs.
std::string TestSkfFile(const char* pszName) { return GetExecutableFolder() + "skf\\" + pszName; }

TEST(Win32LibraryLoader, LoadsByPathAndFindsExports) {
  ILibraryLoader& loader = SystemLibraryLoader();
  const std::string strPath = TestSkfFile("SKF_APP.dll");
  std::string strError;
  LibraryHandle hLibrary = loader.Load(strPath, &strError);
  ASSERT_NE(hLibrary, nullptr) << strError;
  EXPECT_EQ(loader.Load(strPath, nullptr), hLibrary);  // the module already loaded
  EXPECT_NE(loader.FindFunction(hLibrary, "SKF_EnumDev"), nullptr);
  EXPECT_EQ(loader.FindFunction(hLibrary, "SKF_NoSuchFunction"), nullptr);
  EXPECT_EQ(loader.FindFunction(nullptr, "SKF_EnumDev"), nullptr);
}

TEST(Win32LibraryLoader, FailedLoadCarriesThePathAndTheSystemsReason) {
  const std::string strPath = TestSkfFile("Missing.dll");
  std::string strError;
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, &strError), nullptr);
  EXPECT_NE(strError.find(strPath), std::string::npos) << strError;
  EXPECT_NE(strError.find("(error 126)"), std::string::npos) << strError;  // ERROR_MOD_NOT_FOUND
}

// A module stays loaded when every other reference to it is released, so
// function addresses taken from it never dangle.
TEST(Win32LibraryLoader, KeepsTheModuleLoaded) {
  const std::string strPath = TestSkfFile("TestSkfNoPrvKeyDecrypt.dll");
  LibraryHandle hLibrary = SystemLibraryLoader().Load(strPath, nullptr);
  ASSERT_NE(hLibrary, nullptr);
  HMODULE hOther = ::LoadLibraryA(strPath.c_str());
  ASSERT_EQ(hOther, static_cast<HMODULE>(hLibrary));
  ::FreeLibrary(hOther);
  HMODULE hStill = nullptr;
  EXPECT_TRUE(::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, strPath.c_str(), &hStill));
  EXPECT_EQ(hStill, static_cast<HMODULE>(hLibrary));
}

}  // namespace
}  // namespace qal

namespace qal {
namespace {

std::wstring Wide(const std::string& strText) { return WideFromUtf8(strText); }

// The UTF-16 text of a file, in UTF-8; empty when there is no file.
std::string ReadWideFile(const std::string& strPath) {
  std::ifstream in(std::filesystem::path(Wide(strPath)), std::ios::binary);
  const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Utf8FromWide(std::wstring(reinterpret_cast<const wchar_t*>(strBytes.data()), strBytes.size() / 2));
}

// Restores PATH and the current folder when a case ends.
class CSearchPlaces {
 public:
  CSearchPlaces() {
    m_strPath.resize(32768);
    m_strPath.resize(::GetEnvironmentVariableW(L"PATH", m_strPath.data(), DWORD(m_strPath.size())));
    m_strCurrent.resize(MAX_PATH);
    m_strCurrent.resize(::GetCurrentDirectoryW(MAX_PATH, m_strCurrent.data()));
  }
  ~CSearchPlaces() {
    ::SetEnvironmentVariableW(L"PATH", m_strPath.c_str());
    ::SetCurrentDirectoryW(m_strCurrent.c_str());
  }
  void PrependPath(const std::string& strFolder) {
    ::SetEnvironmentVariableW(L"PATH", (Wide(strFolder) + L";" + m_strPath).c_str());
  }

 private:
  std::wstring m_strPath;
  std::wstring m_strCurrent;
};

// A vendor library's own DLLs are looked for beside it and in the system
// folder only: a helper DLL planted on PATH, in the current folder or beside
// the program never runs (its DllMain would write the marker), while the
// vendor's own copy beside the library does. The case that loads comes last,
// since a loaded helper stays in the process and would answer later lookups.
TEST(Win32LibraryLoader, FindsAVendorsHelperOnlyBesideIt) {
  enum EWhere { kOnPath, kCurrentFolder, kBesideTheProgram, kBesideTheLibrary };
  const struct {
    EWhere where;
    const char* pszWhere;
  } kCases[] = {{kOnPath, "on PATH"},
                {kCurrentFolder, "in the current folder"},
                {kBesideTheProgram, "beside the program"},
                {kBesideTheLibrary, "beside the library"}};
  const std::string strBuilt = GetExecutableFolder() + "planted\\";
  const std::string strProgramCopy = GetExecutableFolder() + "qalplantedhelper.dll";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszWhere);
    const std::string strRoot = GetExecutableFolder() + "planted-" + std::to_string(int(c.where)) + "\\";
    const std::string strVendor = strRoot + "vendor\\", strOther = strRoot + "other\\";
    for (const std::string& strFolder : {strRoot, strVendor, strOther}) ::CreateDirectoryW(Wide(strFolder).c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW(Wide(strBuilt + "qalplantedvendor.dll").c_str(), Wide(strVendor + "qalplantedvendor.dll").c_str(), FALSE));
    const std::string strHelper = c.where == kBesideTheLibrary   ? strVendor + "qalplantedhelper.dll"
                                  : c.where == kBesideTheProgram ? strProgramCopy
                                                                 : strOther + "qalplantedhelper.dll";
    ASSERT_TRUE(::CopyFileW(Wide(strBuilt + "qalplantedhelper.dll").c_str(), Wide(strHelper).c_str(), FALSE));
    const std::string strMarker = strRoot + "marker";
    ::DeleteFileW(Wide(strMarker).c_str());  // from an earlier run
    ::SetEnvironmentVariableW(L"QAL_PLANTED_MARKER", Wide(strMarker).c_str());
    LibraryHandle hLibrary = nullptr;
    {
      CSearchPlaces places;
      if (c.where == kOnPath) places.PrependPath(strOther);
      if (c.where == kCurrentFolder) ::SetCurrentDirectoryW(Wide(strOther).c_str());
      std::string strError;
      hLibrary = CreateSystemLibraryLoader([] { return std::chrono::steady_clock::now(); })
                     ->Load(strVendor + "qalplantedvendor.dll", &strError);
    }
    ::SetEnvironmentVariableW(L"QAL_PLANTED_MARKER", nullptr);
    const std::string strRan = ReadWideFile(strMarker);
    if (c.where == kBesideTheLibrary) {
      EXPECT_NE(hLibrary, nullptr);
      EXPECT_EQ(strRan, strHelper);
    } else {
      EXPECT_EQ(hLibrary, nullptr);
      EXPECT_EQ(strRan, "") << "the planted helper ran";
      ::DeleteFileW(Wide(strHelper).c_str());
      ::DeleteFileW(Wide(strVendor + "qalplantedvendor.dll").c_str());
      ::DeleteFileW(Wide(strMarker).c_str());
      ::RemoveDirectoryW(Wide(strVendor).c_str());
      ::RemoveDirectoryW(Wide(strOther).c_str());
      ::RemoveDirectoryW(Wide(strRoot).c_str());
    }
  }
}

// From its trust check until it is loaded, a vendor library is held against
// writers: a file that another program has open for writing is refused at the
// check, with that reason (it could be changed between the check and the
// load), and loads once it is closed.
TEST(Win32LibraryLoader, RefusesALibraryOpenForWriting) {
  const std::string strFolder = GetExecutableFolder() + "held\\";
  ::CreateDirectoryW(Wide(strFolder).c_str(), nullptr);
  const std::string strPath = strFolder + "HeldSkf.dll";
  ASSERT_TRUE(::CopyFileW(Wide(TestSkfFile("SKF_APP.dll")).c_str(), Wide(strPath).c_str(), FALSE));
  auto fnNow = [] { return std::chrono::steady_clock::now(); };
  {
    HANDLE hWriter = ::CreateFileW(Wide(strPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
    std::string strError;
    EXPECT_EQ(CreateSystemLibraryLoader(fnNow)->Load(strPath, &strError), nullptr);
    EXPECT_NE(strError.find("open for changing by another program"), std::string::npos) << strError;
    ::CloseHandle(hWriter);
  }
  std::string strError;
  EXPECT_NE(CreateSystemLibraryLoader(fnNow)->Load(strPath, &strError), nullptr) << strError;
}

}  // namespace
}  // namespace qal
