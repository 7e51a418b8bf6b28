// The device layer's environment: its settings, the loader of vendor
// libraries and the folder that relative library files are found in, passed
// to every device object (as leveldb passes its Env through its Options).
// main() builds the real one (config.ini's settings, the system loader, the
// executable's folder); tests build their own.
//
// It also keeps the complete bindings made through it: the loader never
// unloads a library, so a function table resolved once stays valid for the
// life of the process, and every later device object of this environment for
// the same library file takes it from here instead of resolving again.
//
// The settings, the loader and the folder are fixed at construction; the
// bindings are safe to use from any thread. The loader must outlive the
// environment.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "device/DeviceConfig.h"
#include "device/SkfFunctionTable.h"

namespace qal {

class ILibraryLoader;

class CDeviceEnv {
 public:
  // strLibFolder: with a trailing separator, or empty.
  CDeviceEnv(CDeviceConfig config, ILibraryLoader& loader, std::string strLibFolder);

  CDeviceEnv(const CDeviceEnv&) = delete;
  CDeviceEnv& operator=(const CDeviceEnv&) = delete;

  const CDeviceConfig& Config() const { return m_config; }
  ILibraryLoader& Loader() const { return *m_pLoader; }
  const std::string& LibraryFolder() const { return m_strLibFolder; }

  // The path of a library file: itself when absolute, else in LibraryFolder().
  // Worked out once per file (the folder and the settings are fixed).
  std::string LibraryPath(const std::string& strFile) const;

  // The complete binding of the library at strPath made earlier through this
  // environment: true with table filled, false (table unchanged) when there is none.
  bool FindBinding(const std::string& strPath, CSkfFunctionTable& table) const;

  // Keeps a complete binding of the library at strPath.
  void StoreBinding(const std::string& strPath, const CSkfFunctionTable& table);

  // Where the device objects say what a library does that the service works
  // around or refuses (the owner writes it to its log); empty: nowhere. Set
  // it before the first device object is made.
  void SetNotice(std::function<void(const std::string& strText)> fnNotice) { m_fnNotice = std::move(fnNotice); }
  // Passes strText on; with bOncePerLibrary only the first time for strPath.
  void Notice(const std::string& strPath, const std::string& strText, bool bOncePerLibrary);

 private:
  const CDeviceConfig m_config;
  ILibraryLoader* const m_pLoader;
  const std::string m_strLibFolder;

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, CSkfFunctionTable> m_mapBindings;
  mutable std::unordered_map<std::string, std::string> m_mapPaths;  // library file -> path, guarded by m_mutex
  std::function<void(const std::string&)> m_fnNotice;
  std::set<std::string> m_setNoticed;  // libraries whose once-only notice was given, guarded by m_mutex
};

}  // namespace qal
