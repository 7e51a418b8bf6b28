// qal-msi-config: the installer's helper for config.ini, which the installer
// does not own so that an upgrade keeps the deployment's settings.
//   qal-msi-config keep DIR   an upgrade is about to remove the older product:
//                             marks DIR/config.ini as kept (DIR/config.ini.keep)
//   qal-msi-config drop DIR   the product is being removed: deletes DIR/config.ini
//                             unless it is marked as kept
//   qal-msi-config seed DIR   the product is installed: copies DIR/config.default.ini
//                             to DIR/config.ini when there is none, removes the mark
// An installer that tells the removal it is part of an upgrade skips "drop"
// anyway; the mark covers installers that do not.
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The installer passes "[INSTALLDIR]", which ends in a backslash; a quoted
// argument ending in a backslash may also arrive with a stray quote.
fs::path FolderArgument(std::string text) {
  while (!text.empty() && (text.back() == '"' || text.back() == '\\' || text.back() == '/')) text.pop_back();
  return fs::path(text);
}

constexpr const char* kConfig = "config.ini";
constexpr const char* kKeepMark = "config.ini.keep";

int Keep(const fs::path& dir) {
  std::error_code error;
  if (!fs::exists(dir / kConfig, error)) return 0;
  std::ofstream mark(dir / kKeepMark);
  if (!mark) {
    std::cerr << "qal-msi-config: cannot write " << (dir / kKeepMark).string() << "\n";
    return 1;
  }
  return 0;
}

int Seed(const fs::path& dir) {
  std::error_code error;
  fs::remove(dir / kKeepMark, error);
  const fs::path target = dir / kConfig;
  if (fs::exists(target, error)) return 0;
  fs::copy_file(dir / "config.default.ini", target, fs::copy_options::skip_existing, error);
  if (error) {
    std::cerr << "qal-msi-config: cannot write " << target.string() << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}

int Drop(const fs::path& dir) {
  std::error_code error;
  if (fs::exists(dir / kKeepMark, error)) return 0;
  fs::remove(dir / kConfig, error);
  if (error) {
    std::cerr << "qal-msi-config: cannot delete " << (dir / kConfig).string() << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qal-msi-config keep|drop|seed DIR\n";
    return 1;
  }
  const std::string verb = argv[1];
  const fs::path dir = FolderArgument(argv[2]);
  if (verb == "keep") return Keep(dir);
  if (verb == "seed") return Seed(dir);
  if (verb == "drop") return Drop(dir);
  std::cerr << "qal-msi-config: unknown verb " << verb << "\n";
  return 1;
}
