#include "platform/Socket.h"

namespace qal {

std::vector<std::string> ListenHosts(const std::string& strHosts) {
  std::vector<std::string> hosts;
  size_t pos = 0;
  while (pos < strHosts.size()) {
    const size_t start = strHosts.find_first_not_of(", \t", pos);
    if (start == std::string::npos) break;
    size_t end = strHosts.find_first_of(", \t", start);
    if (end == std::string::npos) end = strHosts.size();
    std::string host = strHosts.substr(start, end - start);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    hosts.push_back(std::move(host));
    pos = end;
  }
  if (hosts.empty()) hosts.push_back(strHosts);
  return hosts;
}

}  // namespace qal
