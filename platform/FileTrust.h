// Whether a file or folder that the service trusts (config.ini, each vendor
// library, the software token's store) is safe from other users: what it holds
// decides what the service runs and signs with, so no user but the one the
// service runs as, and root, may have written it or be able to replace it.
//
// A file passes when it, and every folder on the way to it, is owned by root
// or by the user the process runs as and is not writable by group or others.
// Folders are checked too because a folder that another user can write lets
// that user swap the file for one of their own after it was checked; a
// writable folder with the sticky bit (as /tmp) passes, since there only a
// file's owner can remove or rename it. The path is walked one name at a time
// as written: every folder on the way to the file, and on the way to each
// symbolic link met and to its target, is checked, and each link must belong
// to root or to the service's user (a link can be replaced by its owner).
//
// pResolved, when not null, receives the path with every link resolved (on
// Windows, the full path): every folder on it has been checked, so opening
// or loading by it reaches the file that was checked. A caller opens it once
// and checks the open file again before it reads or loads it.
//
// The checks read only what the file system says now; they are safe to call
// from any thread.
#pragma once

#include <string>

namespace qal {

enum class ETrust {
  kTrusted,  // safe to use
  kMissing,  // nothing at that path: the caller goes on as without the file
  kRefused,  // not to be used; strWhy names the file or folder and says why
};

// A regular file (following links).
[[nodiscard]] ETrust CheckTrustedFile(const std::string& strPath, std::string& strWhy,
                                      std::string* pResolved = nullptr);

// A folder (following links).
[[nodiscard]] ETrust CheckTrustedFolder(const std::string& strPath, std::string& strWhy,
                                        std::string* pResolved = nullptr);

}  // namespace qal
