// A folder of small files that several threads and processes read and change:
// the software token's store, as the file system holds it.
//
// Files are named relative to the folder (plain names, no separators). Every
// change of a file is a whole new file put in place of the old one
// (ReplaceFile), serialised by the caller through a lock file (Lock); readers
// take no lock. Each platform implements the operations with its own
// guarantees behind the same promises: an exclusive advisory lock that ends
// with its owner (POSIX flock, Win32 LockFileEx), a replacement that a crash
// leaves either old or new (fsync and rename with a flush of the folder,
// MoveFileEx write-through after FlushFileBuffers), and a file version that
// changes with every replacement (identity, size and times).
//
// Implementations are safe to call from any thread; the object may hold the
// folder open for its life.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileVersion.h"

namespace qal {

enum class EFileStatus { kOk, kNotFound, kIoError };

// An exclusive lock on one lock file of the folder, held until the object is
// destroyed.
class IFolderLock {
 public:
  virtual ~IFolderLock() = default;
};

class IStoreFolder {
 public:
  virtual ~IStoreFolder() = default;

  // The folder's path as it was given, for messages.
  virtual const std::string& Path() const = 0;

  // Creates the folder, readable by its owner only, and any missing folders
  // above it. Ok when it exists already and can be trusted; IoError with the
  // reason otherwise.
  [[nodiscard]] virtual EFileStatus MakeFolder(std::string& strError) = 0;

  // Whether the folder can be used: Ok, NotFound when it does not exist, or
  // IoError with the reason, for instance a folder that another user owns or
  // that group or others can write (platform/FileTrust.h). Every other
  // operation fails the same way on such a folder, and List lists nothing.
  [[nodiscard]] virtual EFileStatus CheckFolder(std::string& strError) = 0;

  // Takes the exclusive lock of the lock file strName, creating the file when
  // it is missing (it is never removed), and waits until the lock is granted.
  // Null, with the reason in strError, when the file cannot be opened or locked;
  // a link or anything but a regular file at strName is not opened.
  virtual std::unique_ptr<IFolderLock> Lock(const std::string& strName, std::string& strError) = 0;

  // Opens strName and reports the version of the opened file. Then, unless
  // fnKnown(version) returns true (the caller holds that version's bytes
  // already), reads all of it into strData. The version always belongs to
  // the bytes that the opened file gives. NotFound when there is no such
  // file; IoError with the reason when it cannot be opened or read.
  [[nodiscard]] virtual EFileStatus ReadFile(const std::string& strName,
                                             const std::function<bool(const CFileVersion&)>& fnKnown,
                                             CFileVersion& version, std::string& strData,
                                             std::string& strError) = 0;

  // The version of the file at strName as it is now, without reading it:
  // Ok, NotFound when there is no such file, IoError when the system cannot
  // tell. Equal to a version ReadFile reported only while the file at that
  // name is still the one it read (the same caveat for changes in place
  // within one tick).
  [[nodiscard]] virtual EFileStatus StatFile(const std::string& strName, CFileVersion& version) = 0;

  // The version of the folder itself. A name created, removed or replaced in
  // the folder (and so every ReplaceFile and RemoveFile) gives it new times;
  // a file changed in place does not. False when this platform or file
  // system does not promise that, or the folder cannot be used: the caller
  // then lists the folder every time.
  [[nodiscard]] virtual bool FolderVersion(CFileVersion& version) = 0;

  // Puts a file holding strData in place of strName (or creates it), by way
  // of a temporary file, readable by its owner only, that is created new
  // under strTempName followed by a suffix of its own (never an existing
  // file or link) and is written,
  // flushed to the disk, moved over strName, and the folder flushed. A crash
  // at any moment leaves the old file or the new one. On IoError (reason in
  // strError) the temporary file is gone and strName is as before, unless
  // only the final flush of the folder failed.
  [[nodiscard]] virtual EFileStatus ReplaceFile(const std::string& strName, const std::string& strTempName,
                                                const std::string& strData, std::string& strError) = 0;

  // Ok when strName exists, NotFound when it does not, IoError when the
  // system cannot tell.
  [[nodiscard]] virtual EFileStatus Stat(const std::string& strName) = 0;

  // Removes strName and flushes the folder (a failed flush is ignored).
  // NotFound when there is no such file; IoError with the reason otherwise.
  [[nodiscard]] virtual EFileStatus RemoveFile(const std::string& strName, std::string& strError) = 0;

  // The names in the folder that end in strSuffix and do not start with ".",
  // in no particular order; none when the folder cannot be read.
  virtual std::vector<std::string> List(const std::string& strSuffix) = 0;
};

// The store folder at strPath of this platform. Opens nothing yet that could
// fail: a folder that does not exist reads as empty until MakeFolder.
std::unique_ptr<IStoreFolder> OpenStoreFolder(const std::string& strPath);

}  // namespace qal
