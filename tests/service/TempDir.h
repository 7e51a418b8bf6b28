// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qal {

class CTempDir {
 public:
  CTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qalsvc-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) m_strPath = tmpl;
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
