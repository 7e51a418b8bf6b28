// The folder of token files. Each token lives in "<name>.token", where <name>
// is its serial number with every byte outside [A-Za-z0-9_-] written as %XX,
// beside a lock file "<name>.lock" that is never removed.
//
// Every change is a read-modify-write under an exclusive flock of the lock
// file: the token file is read afresh, changed, written to a temporary file,
// fsync'ed, renamed over the old file, and the folder is fsync'ed. A crash at
// any moment leaves the old or the new file. Readers need no lock; decoded
// files are kept per process and reused while the file's inode, size and
// times are unchanged (files changed less than two seconds ago are read anew).
//
// Thread-safe and process-safe: instances share nothing but the folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "softtoken/TokenRecord.h"

namespace qal {

enum class EStoreStatus { Ok, NotFound, Corrupt, Exists, IoError };

// One token file found by List: the token, or why it could not be read.
struct CStoreEntry {
  std::string m_strFile;
  EStoreStatus m_status = EStoreStatus::Ok;
  std::string m_strError;
  CTokenRecord m_token;
};

class CTokenStore {
 public:
  explicit CTokenStore(std::string strDir);

  const std::string& Dir() const { return m_strDir; }

  // Reads the token with this serial. NotFound when it has no file; Corrupt
  // (reason in strError) when the file cannot be parsed or names another serial.
  [[nodiscard]] EStoreStatus Read(const std::string& strSerial, CTokenRecord& token, std::string& strError) const;

  // Every token file of the folder, sorted by file name; unreadable ones are
  // listed with their status so that callers can skip or report them.
  std::vector<CStoreEntry> List() const;

  // Writes a new token; Exists (nothing changed) when its serial has a file.
  [[nodiscard]] EStoreStatus Create(const CTokenRecord& token, std::string& strError);

  // Read-modify-write under the token's lock. fnChange gets the current token
  // and returns true to have it written back, false to leave the file as it is.
  // The result is that of the read, or IoError when the write failed.
  [[nodiscard]] EStoreStatus Update(const std::string& strSerial, const std::function<bool(CTokenRecord&)>& fnChange,
                                    std::string& strError);

  // Removes the token file (under its lock). NotFound when there is none.
  [[nodiscard]] EStoreStatus Remove(const std::string& strSerial, std::string& strError);

  // The file name (without folder) that holds the token with this serial.
  static std::string FileNameFor(const std::string& strSerial);

  // A short text for a status, for messages.
  static const char* StatusText(EStoreStatus status);

 private:
  std::string PathOf(const std::string& strSerial, const char* szSuffix) const;
  EStoreStatus ReadFile(const std::string& strPath, const std::string* pExpectedSerial, CTokenRecord& token,
                        std::string& strError) const;
  bool Missing(const std::string& strSerial, std::string& strError) const;
  EStoreStatus WriteLocked(const CTokenRecord& token, std::string& strError);

  std::string m_strDir;
};

}  // namespace qal
