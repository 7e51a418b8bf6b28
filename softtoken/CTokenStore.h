// The folder of token files. Each token lives in "<name>.token", where <name>
// is its serial number with every byte outside [A-Za-z0-9_-] written as %XX,
// beside a lock file "<name>.lock" that is never removed.
//
// Every change is a read-modify-write under an exclusive lock of the lock
// file: the token file is read afresh, changed, and a new file is put in its
// place (IStoreFolder::ReplaceFile), so a crash at any moment leaves the old or
// the new file. Readers need no lock; decoded files are kept by the store (and
// its copies) and reused while the file's version (identity, size and times) is unchanged
// (files changed less than two seconds ago are read anew), and the folder's
// listing is reused while the folder's own version is unchanged.
//
// Thread-safe and process-safe: a store and its copies share the folder and
// its caches; separate stores share nothing but the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "softtoken/TokenRecord.h"

namespace qal {

class IStoreFolder;

enum class EStoreStatus { kOk, kNotFound, kCorrupt, kExists, kIoError };

// One token file found by List: the token, or why it could not be read.
struct CStoreEntry {
  std::string m_strFile;
  EStoreStatus m_status = EStoreStatus::kOk;
  std::string m_strError;
  CTokenRecord m_token;
};

// The same, with the token shared with the store's decoded copy (null unless
// the status is Ok).
struct CSharedStoreEntry {
  std::string m_strFile;
  EStoreStatus m_status = EStoreStatus::kOk;
  std::string m_strError;
  std::shared_ptr<const CTokenRecord> m_pToken;
};

class CTokenStore {
 public:
  // The store in the folder strDir ("." when empty) of this platform.
  explicit CTokenStore(std::string strDir);
  // The store in the given folder (tests inject faults this way).
  explicit CTokenStore(std::shared_ptr<IStoreFolder> pFolder);

  const std::string& Dir() const;

  // Reads the token with this serial. NotFound when it has no file; Corrupt
  // (reason in strError) when the file cannot be parsed or names another serial.
  [[nodiscard]] EStoreStatus Read(const std::string& strSerial, CTokenRecord& token, std::string& strError) const;

  // Read, with the token shared with the decoded copy the store keeps
  // instead of copied (the copy is never changed).
  [[nodiscard]] EStoreStatus ReadShared(const std::string& strSerial, std::shared_ptr<const CTokenRecord>& pToken,
                                        std::string& strError) const;

  // Every token file of the folder, sorted by file name; unreadable ones are
  // listed with their status so that callers can skip or report them.
  std::vector<CStoreEntry> List() const;
  // List, with the tokens shared as by ReadShared.
  std::vector<CSharedStoreEntry> ListShared() const;

  // Ok when the folder can be used, NotFound when it does not exist yet,
  // IoError with the reason when it is not to be trusted (another user owns
  // it, or group or others can write it). List then gives one entry for the
  // folder itself, with that reason, and no token.
  [[nodiscard]] EStoreStatus CheckFolder(std::string& strError) const;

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
  class CDecodeCache;
  class CListingCache;

  // Reads a token file, reusing its decoded form while the file's version is
  // unchanged. With bOpen the version is taken from the opened file (the
  // read-modify-write of Update); otherwise from the name first, which needs
  // no descriptor when the file is unchanged.
  EStoreStatus ReadFile(const std::string& strFile, const std::string* pExpectedSerial,
                        std::shared_ptr<const CTokenRecord>& pToken, std::string& strError, bool bOpen) const;
  bool Missing(const std::string& strSerial, std::string& strError) const;
  EStoreStatus WriteLocked(const CTokenRecord& token, std::string& strError);

  std::shared_ptr<IStoreFolder> m_pFolder;     // shared by copies of the store
  std::shared_ptr<CDecodeCache> m_pDecoded;   // the decoded token files, likewise
  std::shared_ptr<CListingCache> m_pListing;  // the names of the last listing, likewise
};

}  // namespace qal
