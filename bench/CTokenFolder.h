// A folder with the software token library copied under the name SKF_APP
// and one token in its store, the other two vendors' libraries absent (as on
// most machines),
// made with the real qal-softtoken command; removed with everything in it at
// destruction. The library and the command are taken from the folder of the
// running program.
#pragma once

#include <string>

#include "device/DeviceConfig.h"

namespace qal::bench {

class CTokenFolder {
 public:
  // strPath: the folder to use (emptied first); empty for a fresh one under
  // /tmp. Waits until the token file is old enough for the token library to
  // keep its decoded form, as it does on a running system. Ok() tells whether
  // everything was made.
  CTokenFolder(const std::string& strPath, const std::string& strSerial, const std::string& strPin);
  ~CTokenFolder();
  CTokenFolder(const CTokenFolder&) = delete;
  CTokenFolder& operator=(const CTokenFolder&) = delete;

  bool Ok() const { return !m_strPath.empty(); }
  // The library file of a vendor ("SKF_APP", ...) in the folder; only SKF_APP's exists.
  std::string Lib(const std::string& vendor) const { return m_strPath + "/" + vendor + ".so"; }
  // Device settings that name the three files.
  CDeviceConfig Config() const;

 private:
  std::string m_strPath;  // empty when the set-up failed
};

// The folder of the running program.
std::string ProgramFolder();

}  // namespace qal::bench
