// qal-msi-config: the installer's helper for config.ini, which the installer
// does not own so that an upgrade keeps the deployment's settings.
//   qal-msi-config keep DIR   an upgrade is about to remove the older product:
//                             marks DIR/config.ini as kept (DIR/config.ini.keep)
//   qal-msi-config drop DIR   the product is being removed: deletes DIR/config.ini
//                             unless it is marked as kept
//   qal-msi-config seed DIR [port=N] [origins=TEXT]
//                             the product is installed: makes DIR/config.ini from
//                             DIR/config.default.ini when there is none (the
//                             port N when given; the origins TEXT, and no origin
//                             at all when none are given), removes the mark
//   qal-msi-config commit DIR the installation succeeded: config.ini stays
//                             (the mark DIR/config.ini.new that "seed" leaves, by
//                             which a rollback knows the file as its own, is removed)
// An installer that tells the removal it is part of an upgrade skips "drop"
// anyway; the mark covers installers that do not.
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The installer passes "[INSTALLDIR]", which ends in a backslash; a quoted
// argument ending in a backslash may also arrive with a stray quote.
fs::path FolderArgument(std::string text) {
  // "[INSTALLDIR]." keeps the backslash from escaping the closing quote.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\\.") == 0) text.resize(text.size() - 2);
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

constexpr const char* kNewMark = "config.ini.new";

// The settings the installer's public properties give (PORT, ORIGINS): a port
// of digits in 1..65535 or none; any origins text, none allowing no page.
struct CSeed {
  std::string strPort;
  std::string strOrigins;
};

bool ReadSeed(int argc, char** argv, CSeed& seed) {
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("port=", 0) == 0) {
      seed.strPort = arg.substr(5);
    } else if (arg.rfind("origins=", 0) == 0) {
      seed.strOrigins = arg.substr(8);
    } else {
      std::cerr << "qal-msi-config: unknown setting " << arg << "\n";
      return false;
    }
  }
  if (seed.strPort.empty()) return true;
  const bool bDigits = seed.strPort.size() <= 5 && seed.strPort.find_first_not_of("0123456789") == std::string::npos;
  if (!bDigits || std::stoi(seed.strPort) < 1 || std::stoi(seed.strPort) > 65535) {
    std::cerr << "qal-msi-config: PORT must be a number from 1 to 65535, not " << seed.strPort << "\n";
    return false;
  }
  if (seed.strOrigins.find_first_of("\r\n") == std::string::npos) return true;
  std::cerr << "qal-msi-config: ORIGINS must be one line\n";
  return false;
}

// The default file's text with the first commented "port=" line set to the
// port (when one is given) and the first commented "origins=" line set to the
// origins. Line ends stay as they are.
std::string SeededText(const std::string& strDefault, const CSeed& seed) {
  std::istringstream in(strDefault);
  std::string strOut, strLine;
  bool bPortDone = seed.strPort.empty(), bOriginsDone = false;
  while (std::getline(in, strLine)) {
    const std::string strEnd = !strLine.empty() && strLine.back() == '\r' ? "\r" : "";
    if (!bPortDone && strLine.rfind(";port=", 0) == 0) {
      strLine = "port=" + seed.strPort + strEnd;
      bPortDone = true;
    } else if (!bOriginsDone && strLine.rfind(";origins=", 0) == 0) {
      strLine = "origins=" + seed.strOrigins + strEnd;
      bOriginsDone = true;
    }
    strOut += strLine + "\n";
  }
  return strOut;
}

int Seed(const fs::path& dir, const CSeed& seed) {
  std::error_code error;
  fs::remove(dir / kKeepMark, error);
  const fs::path target = dir / kConfig;
  if (fs::exists(target, error)) return 0;  // the deployment's own file, or an upgrade's
  std::ifstream in(dir / "config.default.ini", std::ios::binary);
  const std::string strDefault((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(dir / kNewMark) << "";
  std::ofstream out(target, std::ios::binary);
  out << SeededText(strDefault, seed);
  out.close();
  if (!in || strDefault.empty() || !out) {
    std::cerr << "qal-msi-config: cannot make " << target.string() << "\n";
    return 1;
  }
  return 0;
}

int Commit(const fs::path& dir) {
  std::error_code error;
  fs::remove(dir / kNewMark, error);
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
  if (argc < 3) {
    std::cerr << "usage: qal-msi-config keep|drop|seed|commit DIR [port=N] [origins=TEXT]\n";
    return 1;
  }
  const std::string verb = argv[1];
  const fs::path dir = FolderArgument(argv[2]);
  CSeed seed;
  if (verb == "seed") return ReadSeed(argc, argv, seed) ? Seed(dir, seed) : 1;
  if (argc != 3) {
    std::cerr << "qal-msi-config: " << verb << " takes the folder only\n";
    return 1;
  }
  if (verb == "keep") return Keep(dir);
  if (verb == "drop") return Drop(dir);
  if (verb == "commit") return Commit(dir);
  std::cerr << "qal-msi-config: unknown verb " << verb << "\n";
  return 1;
}
