// Test-side access to one file of the test SKF library: loads it by its path
// (the same file a device object then loads, so both share its state) and
// resolves the control API of TestSkf.h. Needs the qal_testskf CMake target.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SharedLibrarySuffix.h"
#include "tests/fakes/TestLibrary.h"
#include "tests/fakes/skf/TestSkf.h"

namespace qal::fakes {

// The folder of the built library files, with a trailing separator.
inline std::string TestSkfFolder() { return test::BuildFolder(QAL_TEST_SKF_DIR); }

// The file name of a library built as strName on this platform ("SKF_APP.so", "SKF_APP.dll").
inline std::string LibFile(const std::string& strName) { return strName + kSharedLibrarySuffix; }

// Copies a text into a record field: NUL-terminated, or filling the field.
template <size_t N>
void SetField(CHAR (&field)[N], const std::string& strText) {
  std::memset(field, 0, N);
  std::memcpy(field, strText.data(), strText.size() < N ? strText.size() : N);
}

// A device record with the four texts the device layer reads; the rest is zero.
inline DEVINFO MakeDevInfo(const std::string& strManufacturer, const std::string& strSerial,
                           const std::string& strIssuer = "issuer", const std::string& strLabel = "label") {
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  SetField(info.Manufacturer, strManufacturer);
  SetField(info.SerialNumber, strSerial);
  SetField(info.Issuer, strIssuer);
  SetField(info.Label, strLabel);
  return info;
}

class CTestSkfLibrary {
 public:
  // strFile: a file name in TestSkfFolder(), e.g. "SKF_APP.so". Throws
  // std::runtime_error when it cannot be loaded or lacks a control function.
  explicit CTestSkfLibrary(const std::string& strFile) : m_strPath(TestSkfFolder() + strFile) {
    std::string strError;
    m_hLibrary = test::LoadTestLibrary(m_strPath, strError);
    if (m_hLibrary == nullptr) throw std::runtime_error(strError);
    Bind(Reset, "TestSkf_Reset");
    Bind(AddDeviceRaw, "TestSkf_AddDevice");
    Bind(SetNameList, "TestSkf_SetNameList");
    Bind(SetResult, "TestSkf_SetResult");
    Bind(PushResult, "TestSkf_PushResult");
    Bind(ThrowOnNextCall, "TestSkf_ThrowOnNextCall");
    Bind(SetUserPin, "TestSkf_SetUserPin");
    Bind(RetriesLeft, "TestSkf_RetriesLeft");
    Bind(SetCertificate, "TestSkf_SetCertificate");
    Bind(SetCertificateLengths, "TestSkf_SetCertificateLengths");
    Bind(GetSigningKey, "TestSkf_GetSigningKey");
    Bind(SetPublicKey, "TestSkf_SetPublicKey");
    Bind(SetDigest, "TestSkf_SetDigest");
    Bind(SetDigestMode, "TestSkf_SetDigestMode");
    Bind(SetSignature, "TestSkf_SetSignature");
    Bind(SetWrongSignatures, "TestSkf_SetWrongSignatures");
    Bind(CallCount, "TestSkf_CallCount");
    Bind(CallAt, "TestSkf_CallAt");
    Bind(ClearCalls, "TestSkf_ClearCalls");
    Bind(OpenHandleCount, "TestSkf_OpenHandleCount");
    Bind(OpenHashCount, "TestSkf_OpenHashCount");
  }

  // Kept loaded: the library's state outlives this object on purpose.
  CTestSkfLibrary(const CTestSkfLibrary&) = delete;
  CTestSkfLibrary& operator=(const CTestSkfLibrary&) = delete;

  const std::string& Path() const { return m_strPath; }

  // The call log, oldest first.
  std::vector<std::string> Calls() const {
    std::vector<std::string> vecCalls;
    for (ULONG i = 0, n = CallCount(); i < n; ++i) vecCalls.emplace_back(CallAt(i));
    return vecCalls;
  }

  // The signing key's public point as 04 || X || Y, the form OpenSSL reads.
  std::string SigningPoint() const {
    ECCPUBLICKEYBLOB blob;
    GetSigningKey(&blob);
    return '\x04' + std::string(reinterpret_cast<const char*>(blob.XCoordinate + 32), 32) +
           std::string(reinterpret_cast<const char*>(blob.YCoordinate + 32), 32);
  }

  void AddDevice(const char* szName, const DEVINFO& info, ULONG ulConnectResult = 0, ULONG ulInfoResult = 0) const {
    AddDeviceRaw(szName, &info, ulConnectResult, ulInfoResult);
  }

  decltype(&::TestSkf_Reset) Reset = nullptr;
  decltype(&::TestSkf_AddDevice) AddDeviceRaw = nullptr;
  decltype(&::TestSkf_SetNameList) SetNameList = nullptr;
  decltype(&::TestSkf_SetResult) SetResult = nullptr;
  decltype(&::TestSkf_PushResult) PushResult = nullptr;
  decltype(&::TestSkf_ThrowOnNextCall) ThrowOnNextCall = nullptr;
  decltype(&::TestSkf_SetUserPin) SetUserPin = nullptr;
  decltype(&::TestSkf_RetriesLeft) RetriesLeft = nullptr;
  decltype(&::TestSkf_SetCertificate) SetCertificate = nullptr;
  decltype(&::TestSkf_SetCertificateLengths) SetCertificateLengths = nullptr;
  decltype(&::TestSkf_GetSigningKey) GetSigningKey = nullptr;
  decltype(&::TestSkf_SetPublicKey) SetPublicKey = nullptr;
  decltype(&::TestSkf_SetDigest) SetDigest = nullptr;
  decltype(&::TestSkf_SetDigestMode) SetDigestMode = nullptr;
  decltype(&::TestSkf_SetSignature) SetSignature = nullptr;
  decltype(&::TestSkf_SetWrongSignatures) SetWrongSignatures = nullptr;
  decltype(&::TestSkf_CallCount) CallCount = nullptr;
  decltype(&::TestSkf_CallAt) CallAt = nullptr;
  decltype(&::TestSkf_ClearCalls) ClearCalls = nullptr;
  decltype(&::TestSkf_OpenHandleCount) OpenHandleCount = nullptr;
  decltype(&::TestSkf_OpenHashCount) OpenHashCount = nullptr;

 private:
  template <typename Pfn>
  void Bind(Pfn& pfn, const char* szName) {
    pfn = reinterpret_cast<Pfn>(test::FindTestFunction(m_hLibrary, szName));
    if (pfn == nullptr) throw std::runtime_error(m_strPath + " lacks " + szName);
  }

  std::string m_strPath;
  void* m_hLibrary = nullptr;
};

}  // namespace qal::fakes
