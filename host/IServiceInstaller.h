// Installs and removes a service with the machine's service manager.
//
// The systemd implementation writes and removes a unit file and runs systemctl;
// it needs root and says so on standard error otherwise. The Windows one asks
// the Service Control Manager and says on standard error why a step failed. Tests use a fake or
// point the systemd one at a unit folder and a systemctl command of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/IServiceManager.h"

namespace qal {

enum class EDeleteResult {
  kNotFound,  // no such service: nothing was done
  kDeleted,   // the service was removed (a running one keeps running until it stops)
  kFailed,    // the service exists but could not be removed
};

class IServiceInstaller {
 public:
  virtual ~IServiceInstaller() = default;

  // Creates the service strName running strExecutable, started at boot when
  // eStartType is EStartType::kAuto. False when it already exists or cannot
  // be created; a service that exists is left as it was.
  [[nodiscard]] virtual bool Create(const std::string& strName, const std::string& strExecutable,
                                    EStartType eStartType) = 0;

  [[nodiscard]] virtual EDeleteResult Delete(const std::string& strName) = 0;

  // Asks the service manager to start strName, without waiting for it. Any
  // failure is ignored.
  virtual void Start(const std::string& strName) = 0;
};

// systemd user units for every user. strUnitDir is the folder of unit files
// (usually /etc/systemd/user);
// vecSystemctl is the systemctl command and any leading options
// (for example {"systemctl", "--root=/tmp/r"}).
std::unique_ptr<IServiceInstaller> CreateSystemdInstaller(const std::string& strUnitDir,
                                                          const std::vector<std::string>& vecSystemctl);

// Windows: the Service Control Manager (needs administrator rights). Create
// refuses an executable in a folder that users other than the administrators
// can change, gives the service strDescription, recovery actions, its own SID
// and a short list of privileges, and registers the event source of the same
// name; Start runs "sc.exe start <name>" without a window.
std::unique_ptr<IServiceInstaller> CreateScmInstaller(const std::string& strDescription);

// systemd with the unit folder from $QAL_SYSTEMD_UNIT_DIR (default
// /etc/systemd/user) and the command from $QAL_SYSTEMCTL, split at blanks
// (default systemctl).
std::unique_ptr<IServiceInstaller> CreateDefaultSystemdInstaller();

}  // namespace qal
