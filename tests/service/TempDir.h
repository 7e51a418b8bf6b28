// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qal {

class CTempDir {
 public:
  // A new folder of a random name in the system's temporary folder (empty
  // Path() when none could be made).
  CTempDir() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int nTry = 0; nTry < 100 && m_strPath.empty() && !ec; ++nTry) {
      char szName[32];
      std::snprintf(szName, sizeof szName, "qalsvc-%08x", unsigned(random()));
      if (std::filesystem::create_directory(base / szName, ec)) m_strPath = (base / szName).string();
    }
  }
  ~CTempDir() {
    std::error_code ec;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
  }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return m_strPath; }
  std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }
  void Write(const std::string& strName, const std::string& strText) const {
    std::ofstream(File(strName), std::ios::binary) << strText;
  }

 private:
  std::string m_strPath;
};

inline std::string ReadFileText(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qal
