#include "tests/fakes/ProcessStats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/posix/CUniqueFd.h"

namespace qal::test {
namespace {

std::string ProcFile(unsigned long nId, const char* pszName) {
  return "/proc/" + std::to_string(nId) + "/" + pszName;
}

// The value in kB of a line of /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(unsigned long nId, const std::string& strField) {
  std::ifstream in(ProcFile(nId, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, strField.size() + 1, strField + ":") == 0) return std::stol(line.substr(strField.size() + 1));
  }
  return -1;
}

// The occurrences of needle in the region [begin, end) of the process's
// memory, read a piece at a time. Each piece overlaps the next by the
// needle's length, less one byte, so no match is split or counted twice.
int CountInRegion(int fdMem, unsigned long long begin, unsigned long long end, const std::string& needle) {
  constexpr size_t kPiece = 1 << 20;
  std::vector<char> piece(kPiece + needle.size());
  int nFound = 0;
  for (unsigned long long at = begin; at < end; at += kPiece) {
    const size_t want = static_cast<size_t>(std::min<unsigned long long>(end - at, kPiece + needle.size() - 1));
    const ssize_t n = pread(fdMem, piece.data(), want, static_cast<off_t>(at));
    if (n <= 0) break;
    const std::string_view view(piece.data(), static_cast<size_t>(n));
    for (size_t hit = view.find(needle); hit != std::string_view::npos && hit < kPiece; hit = view.find(needle, hit + 1)) {
      ++nFound;
    }
  }
  return nFound;
}

}  // namespace

// Fields 14 and 15 of /proc/<pid>/stat, in clock ticks.
double ProcessCpuSeconds(unsigned long nId) {
  std::ifstream in(ProcFile(nId, "stat"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return -1;
}

long ProcessOpenHandles(unsigned long nId) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator(ProcFile(nId, "fd"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

CResidentMemory ProcessResidentMemory(unsigned long nId) {
  return CResidentMemory{StatusKb(nId, "VmRSS"), StatusKb(nId, "VmHWM")};
}

// Through /proc/<pid>/maps and /proc/<pid>/mem. Regions of a gigabyte and
// more are a sanitizer's shadow memory, reserved rather than used, and are
// left out, as are the kernel's [vvar] and [vsyscall].
int CountInProcessMemory(unsigned long nId, const std::string& strNeedle) {
  std::ifstream maps(ProcFile(nId, "maps"));
  CUniqueFd mem(open(ProcFile(nId, "mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.Valid() || !maps) return -1;
  int nFound = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    if (end - begin >= (1ull << 30)) continue;
    nFound += CountInRegion(mem.Get(), begin, end, strNeedle);
  }
  return nFound;
}

}  // namespace qal::test
