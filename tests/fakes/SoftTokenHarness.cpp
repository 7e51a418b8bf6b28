#include "tests/fakes/SoftTokenHarness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qal::test {

CScratchDir::CScratchDir() {
  char tmpl[] = "/tmp/qal-softtoken-test-XXXXXX";
  const char* p = ::mkdtemp(tmpl);
  m_strPath = p ? p : "";
}

CScratchDir::~CScratchDir() {
  std::error_code ec;
  if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
}

CCommandResult RunSoftTokenCommand(const std::vector<std::string>& args) {
  const std::string exe = std::string(QAL_BIN_DIR) + "/qal-softtoken";
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  CCommandResult result;
  if (::pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.m_strOutput.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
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
  target = reinterpret_cast<T>(::dlsym(module, name));
  if (!target && err.empty()) err = std::string("missing ") + name;
  return target != nullptr;
}
}  // namespace

CSkfLibrary::CSkfLibrary(const std::string& strCopyPath) {
  std::error_code ec;
  std::filesystem::copy_file(std::string(QAL_BIN_DIR) + "/libqalsofttoken.so", strCopyPath,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    m_strError = "copy failed: " + ec.message();
    return;
  }
  m_pModule = ::dlopen(strCopyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_pModule) {
    m_strError = ::dlerror();
    return;
  }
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
