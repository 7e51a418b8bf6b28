#include "tests/fakes/SoftTokenHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/fakes/TestLibrary.h"

namespace qal::test {

CScratchDir::CScratchDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::random_device random;
  for (int i = 0; i < 100 && m_strPath.empty() && !ec; ++i) {
    const std::filesystem::path dir = base / ("qal-softtoken-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir, ec)) m_strPath = dir.string();
  }
}

CScratchDir::~CScratchDir() {
  std::error_code ec;
  if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
}

CCommandResult RunSoftTokenCommand(const std::vector<std::string>& args) {
  return RunProgram(BuildFolder(QAL_BIN_DIR) + QAL_SOFTTOKEN_COMMAND, args);
}

void InitToken(const std::string& store, const std::string& serial, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--store", store, "init", "--serial", serial};
  args.insert(args.end(), extra.begin(), extra.end());
  CCommandResult r = RunSoftTokenCommand(args);
  ASSERT_EQ(r.m_nExit, 0) << r.m_strOutput;
}

namespace {
template <class T>
bool Resolve(void* module, const char* name, T& target, std::string& err) {
  target = reinterpret_cast<T>(FindTestFunction(module, name));
  if (!target && err.empty()) err = std::string("missing ") + name;
  return target != nullptr;
}
}  // namespace

std::string SoftTokenLibraryPath() { return BuildFolder(QAL_BIN_DIR) + QAL_SOFTTOKEN_LIBRARY; }

void CopySoftTokenLibrary(const std::string& strCopyPath, std::string& strError) {
  std::error_code ec;
  std::filesystem::copy_file(SoftTokenLibraryPath(), strCopyPath,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) strError = "copy failed: " + ec.message();
}

CSkfLibrary::CSkfLibrary(const std::string& strCopyPath) {
  CopySoftTokenLibrary(strCopyPath, m_strError);
  if (!m_strError.empty()) return;
  m_pModule = LoadTestLibrary(strCopyPath, m_strError);
  if (!m_pModule) return;
  void* m = m_pModule;
  std::string& e = m_strError;
#define QAL_SKF_RESOLVE(returns, name, params, args) Resolve(m, #name, name, e);
  QAL_SKF_FUNCTIONS(QAL_SKF_RESOLVE)
#undef QAL_SKF_RESOLVE
}

std::vector<std::string> SplitNames(const char* buf, size_t size) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < size && buf[i]) {
    std::string name(buf + i);
    i += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace qal::test
