// Installs the service as a systemd user unit for every user: writes
// <unit folder>/<name>.service (/etc/systemd/user), enables it with
// systemctl --global and starts it in the user managers that run; removes it
// with systemctl --global disable and the removal of the file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"
#include "host/StderrLine.h"
#include "host/posix/SystemdUnit.h"
#include "platform/posix/CUniqueFd.h"
#include "platform/posix/FdIo.h"

extern char** environ;

namespace qal {
namespace {

// Creates strPath with strText; fails when the file exists, with strWhy saying why.
bool WriteNewFile(const std::string& strPath, const std::string& strText, std::string& strWhy) {
  CUniqueFd fd(open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.Valid()) {
    strWhy = errno == EEXIST ? strPath + " exists already; run /uninstall first"
                             : "cannot create " + strPath + ": " + std::strerror(errno);
    return false;
  }
  bool bWritten = WriteAll(fd.Get(), strText);
  int nWriteError = errno;
  bool bClosed = fd.Close() == 0;
  if (bWritten && bClosed) return true;
  strWhy = "cannot write " + strPath + ": " + std::strerror(bWritten ? errno : nWriteError);
  unlink(strPath.c_str());
  return false;
}

bool Fail(const std::string& strWhat, const std::string& strWhy) {
  WriteStderrLine("qalservice: " + strWhat + ": " + strWhy);
  return false;
}

bool IsRoot(const char* pszWhat) {
  if (geteuid() == 0) return true;
  WriteStderrLine(std::string("qalservice: ") + pszWhat +
                  " needs root (it changes the system's service units); run it with sudo");
  return false;
}

// The user IDs in the lines of "systemctl list-units user@*.service", one
// "user@<uid>.service ..." a line; root's is left out.
std::vector<std::string> RunningUserManagers(const std::string& strListing) {
  std::vector<std::string> uids;
  std::istringstream lines(strListing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string unit;
    words >> unit;
    if (unit.rfind("user@", 0) != 0 || unit.size() <= 13 || unit.substr(unit.size() - 8) != ".service") continue;
    std::string uid = unit.substr(5, unit.size() - 13);
    if (uid.find_first_not_of("0123456789") == std::string::npos && uid != "0") uids.push_back(uid);
  }
  return uids;
}

class CSystemdInstaller final : public IServiceInstaller {
 public:
  CSystemdInstaller(std::string strUnitDir, std::vector<std::string> vecSystemctl)
      : m_strUnitDir(std::move(strUnitDir)), m_vecSystemctl(std::move(vecSystemctl)) {}

  bool Create(const std::string& strName, const std::string& strExecutable,
              EStartType eStartType) override {
    if (!IsRoot("/install")) return false;
    std::string execStart, why;
    if (!QuoteExecutablePath(strExecutable, execStart, why)) return Fail("/install", why);
    std::string unitPath = UnitPath(strName);
    if (!WriteNewFile(unitPath, SystemdUnitText(execStart), why)) return Fail("/install", why);
    if (eStartType != EStartType::kAuto) return true;
    if (Systemctl({"--global", "enable", UnitName(strName)})) return true;
    return Fail("/install", "systemctl --global enable " + UnitName(strName) + " failed; " + unitPath +
                                " stays, /uninstall removes it");
  }

  EDeleteResult Delete(const std::string& strName) override {
    if (!IsRoot("/uninstall")) return EDeleteResult::kNotFound;
    std::string unitPath = UnitPath(strName);
    struct stat st;
    if (lstat(unitPath.c_str(), &st) != 0) return EDeleteResult::kNotFound;
    if (!Systemctl({"--global", "disable", UnitName(strName)})) {
      (void)Fail("/uninstall",
                 "systemctl --global disable " + UnitName(strName) + " failed; " + unitPath + " stays");
      return EDeleteResult::kFailed;
    }
    if (unlink(unitPath.c_str()) != 0) {
      (void)Fail("/uninstall", "cannot remove " + unitPath + ": " + std::strerror(errno));
      return EDeleteResult::kFailed;
    }
    return EDeleteResult::kDeleted;
  }

  // Starts the unit in every user manager that runs now (other users get it
  // at their next login), root's excepted. Without root nothing is asked of
  // systemctl: the install has said already that it needs root.
  void Start(const std::string& strName) override {
    if (geteuid() != 0) return;
    std::string managers;
    if (!Systemctl({"list-units", "--plain", "--no-legend", "--state=running", "user@*.service"}, &managers))
      return;
    for (const std::string& strUid : RunningUserManagers(managers)) {
      std::string machine = "--machine=" + strUid + "@";
      (void)Systemctl({"--user", machine, "daemon-reload"});
      (void)Systemctl({"--user", machine, "start", "--no-block", UnitName(strName)});
    }
  }

 private:
  static std::string UnitName(const std::string& strName) { return strName + ".service"; }
  std::string UnitPath(const std::string& strName) const { return m_strUnitDir + "/" + UnitName(strName); }

  // Runs systemctl with the arguments (no shell), its standard output into
  // *pOutput when that is given; true when it exits with 0.
  bool Systemctl(const std::vector<std::string>& vecArgs, std::string* pOutput = nullptr) const {
    std::vector<std::string> words = m_vecSystemctl;
    words.insert(words.end(), vecArgs.begin(), vecArgs.end());
    if (words.empty()) return false;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (pOutput != nullptr && pipe2(fds, O_CLOEXEC) != 0) return false;
    CUniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pOutput != nullptr) posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    pid_t pid;
    int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) return false;
    (void)writeEnd.Close();
    if (pOutput != nullptr) (void)ReadAll(readEnd.Get(), *pOutput);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string m_strUnitDir;
  std::vector<std::string> m_vecSystemctl;
};

std::vector<std::string> SplitBlanks(const std::string& strText) {
  std::istringstream in(strText);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string EnvOr(const char* pszName, const char* pszDefault) {
  const char* psz = std::getenv(pszName);
  return (psz != nullptr && *psz != '\0') ? psz : pszDefault;
}

}  // namespace

std::unique_ptr<IServiceInstaller> CreateSystemdInstaller(const std::string& strUnitDir,
                                                          const std::vector<std::string>& vecSystemctl) {
  return std::make_unique<CSystemdInstaller>(strUnitDir, vecSystemctl);
}

std::unique_ptr<IServiceInstaller> CreateDefaultSystemdInstaller() {
  return CreateSystemdInstaller(EnvOr("QAL_SYSTEMD_UNIT_DIR", "/etc/systemd/user"),
                                SplitBlanks(EnvOr("QAL_SYSTEMCTL", "systemctl")));
}

}  // namespace qal
