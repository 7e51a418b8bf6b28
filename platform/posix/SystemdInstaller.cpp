// Installs the service as a systemd unit: writes <unit folder>/<name>.service,
// then runs systemctl daemon-reload and enable; removes it with disable and
// the removal of the file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/IServiceInstaller.h"
#include "platform/IServiceManager.h"
#include "platform/posix/StderrLine.h"

extern char** environ;

namespace qal {
namespace {

// One ExecStart word: in double quotes, with the characters that systemd would
// otherwise read as escapes, specifiers or variables written literally.
// Empty when the path cannot be written into a unit file at all.
std::string QuoteExecPath(const std::string& strPath) {
  std::string quoted = "\"";
  for (char c : strPath) {
    if (c == '\n' || c == '\r' || c == '\0') return std::string();
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

std::string UnitText(const std::string& strName, const std::string& strExecStart, uint32_t dwStartType) {
  std::ostringstream unit;
  unit << "[Unit]\n"
       << "Description=" << strName << " local smart-key service\n"
       << "After=network.target\n\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "ExecStart=" << strExecStart << "\n"
       << "SuccessExitStatus=1\n";
  if (dwStartType == SERVICE_AUTO_START) unit << "\n[Install]\nWantedBy=multi-user.target\n";
  return unit.str();
}

bool WriteNewFile(const std::string& strPath, const std::string& strText) {
  int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool bWritten = WriteAll(fd, strText);
  bool bOk = close(fd) == 0 && bWritten;
  if (!bOk) unlink(strPath.c_str());
  return bOk;
}

bool IsRoot(const char* pszWhat) {
  if (geteuid() == 0) return true;
  WriteStderrLine(std::string("qalservice: ") + pszWhat +
                  " needs root (it changes the system's service units); run it with sudo");
  return false;
}

class CSystemdInstaller final : public IServiceInstaller {
 public:
  CSystemdInstaller(std::string strUnitDir, std::vector<std::string> vecSystemctl)
      : m_strUnitDir(std::move(strUnitDir)), m_vecSystemctl(std::move(vecSystemctl)) {}

  bool CreateService(const std::string& strName, const std::string& strExecutable,
                     uint32_t dwStartType) override {
    if (!IsRoot("/install")) return false;
    std::string execStart = QuoteExecPath(strExecutable);
    if (strExecutable.empty() || execStart.empty()) return false;
    if (!WriteNewFile(UnitPath(strName), UnitText(strName, execStart, dwStartType))) return false;
    (void)Systemctl({"daemon-reload"});
    if (dwStartType != SERVICE_AUTO_START) return true;
    return Systemctl({"enable", UnitName(strName)});
  }

  EDeleteResult DeleteService(const std::string& strName) override {
    if (!IsRoot("/uninstall")) return EDeleteResult::kNotFound;
    struct stat st;
    if (lstat(UnitPath(strName).c_str(), &st) != 0) return EDeleteResult::kNotFound;
    if (!Systemctl({"disable", UnitName(strName)})) return EDeleteResult::kFailed;
    if (unlink(UnitPath(strName).c_str()) != 0) return EDeleteResult::kFailed;
    (void)Systemctl({"daemon-reload"});
    return EDeleteResult::kDeleted;
  }

  void StartService(const std::string& strName) override {
    (void)Systemctl({"start", "--no-block", UnitName(strName)});
  }

 private:
  static std::string UnitName(const std::string& strName) { return strName + ".service"; }
  std::string UnitPath(const std::string& strName) const { return m_strUnitDir + "/" + UnitName(strName); }

  // Runs systemctl with the arguments (no shell); true when it exits with 0.
  bool Systemctl(const std::vector<std::string>& vecArgs) const {
    std::vector<std::string> words = m_vecSystemctl;
    words.insert(words.end(), vecArgs.begin(), vecArgs.end());
    if (words.empty()) return false;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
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
  return CreateSystemdInstaller(EnvOr("QAL_SYSTEMD_UNIT_DIR", "/etc/systemd/system"),
                                SplitBlanks(EnvOr("QAL_SYSTEMCTL", "systemctl")));
}

}  // namespace qal
