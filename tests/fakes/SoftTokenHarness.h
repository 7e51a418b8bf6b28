// Test helpers: a scratch folder, the real qal-softtoken command, and the real
// software token library loaded by file name from a private copy (each copy is a
// fresh instance of the library, as a new process would get).
#pragma once

#include <string>
#include <vector>

#include "device/SkfApi.h"
#include "tests/fakes/TestProcess.h"

namespace qal::test {

// A fresh folder in the system's temporary folder, removed with everything in it at destruction.
class CScratchDir {
 public:
  CScratchDir();
  ~CScratchDir();
  const std::string& Path() const { return m_strPath; }
  std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

 private:
  std::string m_strPath;
};

// Runs the build's qal-softtoken with these arguments (no shell).
CCommandResult RunSoftTokenCommand(const std::vector<std::string>& args);

// Creates a token with the command; fails the test when it does not succeed.
void InitToken(const std::string& store, const std::string& serial, const std::vector<std::string>& extra = {});

// The build's software token library file.
std::string SoftTokenLibraryPath();

// Copies the build's software token library to strCopyPath; empty strError on success.
void CopySoftTokenLibrary(const std::string& strCopyPath, std::string& strError);

// Every SKF function of the device layer's list, resolved from a copy of the
// library: the library exports them all. The library stays loaded (as vendor
// libraries do in the service).
struct CSkfLibrary {
  // Copies the software token library to strCopyPath and loads it; empty strError on success.
  explicit CSkfLibrary(const std::string& strCopyPath);

  std::string m_strError;
  void* m_pModule = nullptr;
#define QAL_SKF_ENTRY(returns, name, params, args) PFN_##name name = nullptr;
  QAL_SKF_FUNCTIONS(QAL_SKF_ENTRY)
#undef QAL_SKF_ENTRY
};

// Splits a NUL-separated name list of the given size.
std::vector<std::string> SplitNames(const char* buf, size_t size);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace qal::test
