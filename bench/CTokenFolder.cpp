#include "bench/CTokenFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/ModulePath.h"

extern char** environ;

namespace qal::bench {
namespace {

namespace fs = std::filesystem;

// The token library decodes files changed within the last two seconds anew on every read.
constexpr unsigned kSettleSeconds = 3;

// Runs qal-softtoken with these arguments, its output discarded; true on exit code 0.
bool RunTokenCommand(std::vector<std::string> args) {
  std::string exe = ProgramFolder() + "/qal-softtoken";
  std::vector<char*> argv = {exe.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = 0;
  bool bOk = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
             waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return bOk;
}

// The folder to work in: strPath emptied and made, or a fresh one under /tmp; empty on failure.
std::string MakeFolder(const std::string& strPath) {
  if (strPath.empty()) {
    char tmpl[] = "/tmp/qal-bench-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "";
  }
  std::error_code ec;
  fs::remove_all(strPath, ec);
  return fs::create_directory(strPath, ec) ? strPath : "";
}

}  // namespace

std::string ProgramFolder() { return fs::path(GetExecutablePath()).parent_path().string(); }

CTokenFolder::CTokenFolder(const std::string& strPath, const std::string& strSerial, const std::string& strPin)
    : m_strPath(MakeFolder(strPath)) {
  if (m_strPath.empty()) return;
  std::error_code ec;
  // The other two vendors' libraries stay absent, as on most machines.
  fs::copy_file(ProgramFolder() + "/libqalsofttoken.so", Lib("SKF_APP"), ec);
  if (ec || !RunTokenCommand({"--store", m_strPath + "/SKF_APP.tokens", "init", "--serial", strSerial, "--pin", strPin})) {
    fs::remove_all(m_strPath, ec);
    m_strPath.clear();
    return;
  }
  sleep(kSettleSeconds);
}

CTokenFolder::~CTokenFolder() {
  std::error_code ec;
  if (!m_strPath.empty()) fs::remove_all(m_strPath, ec);
}

CDeviceConfig CTokenFolder::Config() const {
  CDeviceConfig config;
  config.strSkfAppFile = Lib("SKF_APP");
  config.strSmartCtcApiHidFile = Lib("SmartCTCAPIHID");
  config.strMrvcaCspFile = Lib("MRVCACsp11_3000GM");
  return config;
}

}  // namespace qal::bench
