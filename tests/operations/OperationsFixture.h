// The key operations over the three files of the test SKF library, named in
// the settings of the fixture's device environment by their absolute paths.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "platform/ILibraryLoader.h"
#include "protocol/RequestRecord.h"
#include "tests/fakes/skf/TestSkfLibrary.h"

namespace qal {

inline fakes::CTestSkfLibrary& Skf(const std::string& strFile) {
  // One per file, kept loaded for the process (the device objects load the same files).
  static fakes::CTestSkfLibrary s_app(fakes::LibFile("SKF_APP"));
  static fakes::CTestSkfLibrary s_smart(fakes::LibFile("SmartCTCAPIHID"));
  static fakes::CTestSkfLibrary s_feitian(fakes::LibFile("MRVCACsp11_3000GM"));
  const std::string& f = strFile;
  return f == fakes::LibFile("SKF_APP") ? s_app : f == fakes::LibFile("SmartCTCAPIHID") ? s_smart : s_feitian;
}

class OperationsTest : public ::testing::Test {
 protected:
  fakes::CTestSkfLibrary& m_app = Skf(fakes::LibFile("SKF_APP"));
  fakes::CTestSkfLibrary& m_smart = Skf(fakes::LibFile("SmartCTCAPIHID"));
  fakes::CTestSkfLibrary& m_feitian = Skf(fakes::LibFile("MRVCACsp11_3000GM"));
  std::shared_ptr<CDeviceEnv> m_pEnv;

  void SetUp() override {
    for (auto* lib : {&m_app, &m_smart, &m_feitian}) lib->Reset();
    CDeviceConfig config;
    config.strSkfAppFile = m_app.Path();
    config.strSmartCtcApiHidFile = m_smart.Path();
    config.strMrvcaCspFile = m_feitian.Path();
    UseConfig(config);
  }
  void TearDown() override {
    // No request may leave a device connected, an application, container or hash open.
    for (auto* lib : {&m_app, &m_smart, &m_feitian}) {
      EXPECT_EQ(lib->OpenHandleCount(), 0u) << lib->Path();
      EXPECT_EQ(lib->OpenHashCount(), 0u) << lib->Path();
    }
  }

  // A fresh environment with these settings, the system loader and the
  // folder of the test libraries.
  void UseConfig(const CDeviceConfig& config) {
    m_pEnv = std::make_shared<CDeviceEnv>(config, SystemLibraryLoader(), fakes::TestSkfFolder());
  }

  // A request for key "S1" of "HSIC", with the result fields pre-set to show
  // which ones an operation overwrites.
  static CRequestRecord Request(const char* funname, const char* pincode = "") {
    CRequestRecord r;
    r.funname = funname;
    r.manufac = "HSIC";
    r.sserial = "S1";
    r.pincode = pincode;
    r.signsrc = "data to sign";
    r.cerdata = "request-cerdata";
    r.signdst = "request-signdst";
    r.pinrtry = "request-pinrtry";
    r.errcode = "request-errcode";
    return r;
  }

  // The log entries of lib that start with prefix.
  static std::vector<std::string> Calls(const fakes::CTestSkfLibrary& lib, const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : lib.Calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
};

}  // namespace qal
