// Where the library keeps its tokens: the folder named by QAL_SOFTTOKEN_DIR
// when that is set and not empty, else a folder beside the library file named
// after the file without its extension plus ".tokens" (a copy installed as
// /opt/x/SKF_APP.so uses /opt/x/SKF_APP.tokens).
#pragma once

#include <string>

namespace qal {

// The store folder for a library at strLibraryPath, given the value of
// QAL_SOFTTOKEN_DIR (null when unset).
std::string StoreDirFor(const std::string& strLibraryPath, const char* szEnvDir);

}  // namespace qal
