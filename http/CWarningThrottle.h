// Keeps a repeated warning from flooding the event log: each key (an origin,
// a host) may be written at most once per interval. Safe to call from any
// thread: the throttle holds its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace qal {

class CWarningThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // At most one warning per key and interval, about at most nMaxKeys keys at a time.
  explicit CWarningThrottle(Clock::duration interval = std::chrono::minutes(1), size_t nMaxKeys = 1024)
      : m_interval(interval), m_nMaxKeys(nMaxKeys) {}

  // True when a warning about key may be written at now (and notes it as
  // written). When nMaxKeys keys have each had a warning within the last
  // interval, a new key gets none until some of them expire: a flood of
  // distinct origins costs bounded memory and log space.
  bool ShouldWrite(const std::string& key, Clock::time_point now);

 private:
  void ForgetExpired(Clock::time_point now);

  const Clock::duration m_interval;
  const size_t m_nMaxKeys;
  std::mutex m_mutex;  // guards m_mapLastWritten
  std::map<std::string, Clock::time_point> m_mapLastWritten;
};

}  // namespace qal
