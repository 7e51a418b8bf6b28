#include "tests/softtoken/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace qal::test {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * kNsPerSecond + t.tv_nsec; }
timespec Timespec(int64_t nNs) { return timespec{time_t(nNs / kNsPerSecond), long(nNs % kNsPerSecond)}; }

}  // namespace

const bool kStoreFolderHasVersion = true;

bool GetFileTimes(const std::string& strPath, CFileTimes& times) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return false;
  times.m_nAccessedNs = Nanoseconds(st.st_atim);
  times.m_nModifiedNs = Nanoseconds(st.st_mtim);
  return true;
}

bool SetFileTimes(const std::string& strPath, const CFileTimes& times) {
  const timespec both[2] = {Timespec(times.m_nAccessedNs), Timespec(times.m_nModifiedNs)};
  return ::utimensat(AT_FDCWD, strPath.c_str(), both, 0) == 0;
}

bool SetTimesAnHourBack(const std::string& strPath) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nBack = Nanoseconds(now) - 3600 * kNsPerSecond;
  return SetFileTimes(strPath, {nBack, nBack});
}

}  // namespace qal::test
