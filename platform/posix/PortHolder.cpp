// Who holds a port on Linux: the listening socket in the kernel's socket
// table gives its owner and inode; the program is the process that has a
// descriptor on that inode (/proc/<pid>/fd), when this process may look.
#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/PortHolder.h"
#include "platform/posix/SocketTable.h"

namespace qal {
namespace {

bool IsAllZero(const std::array<uint8_t, 16>& address) {
  for (uint8_t b : address) {
    if (b != 0) return false;
  }
  return true;
}

// The listening socket on nPort at the address, else one on every address.
std::optional<CTcpSocket> FindListener(const std::string& strHost, int nPort) {
  std::array<uint8_t, 16> wanted{};
  int nFamily = inet_pton(AF_INET, strHost.c_str(), wanted.data()) == 1 ? AF_INET : AF_INET6;
  if (nFamily == AF_INET6 && inet_pton(AF_INET6, strHost.c_str(), wanted.data()) != 1) nFamily = 0;
  std::optional<CTcpSocket> wildcard;
  for (const CTcpSocket& socket : ReadTcpSockets()) {
    if (socket.nState != kTcpListen || socket.nLocalPort != nPort) continue;
    if (socket.nFamily == nFamily && socket.local == wanted) return socket;
    if (IsAllZero(socket.local) && !wildcard) wildcard = socket;
  }
  return wildcard;
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* pFound = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &pFound) != 0 || pFound == nullptr) return std::string();
  return entry.pw_name;
}

// The first process with a descriptor on the socket inode, and its name.
std::string ProgramOf(unsigned long long nInode) {
  const std::string target = "socket:[" + std::to_string(nInode) + "]";
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
  if (!proc) return std::string();
  while (dirent* process = readdir(proc.get())) {
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdFolder = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(fdFolder.c_str()), &closedir);
    if (!fds) continue;  // another user's process: not ours to look into
    while (dirent* fd = readdir(fds.get())) {
      char link[64] = {};
      const ssize_t n = readlink((fdFolder + "/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0 || target != std::string(link, static_cast<size_t>(n))) continue;
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      return "program " + (name.empty() ? std::string("?") : name) + " (pid " + pid + ")";
    }
  }
  return std::string();
}

}  // namespace

std::string DescribePortHolder(const std::string& strHost, int nPort) {
  const std::optional<CTcpSocket> listener = FindListener(strHost, nPort);
  if (!listener) return std::string();
  const std::string name = UserName(listener->uid);
  std::string text = "held by user " + (name.empty() ? std::to_string(listener->uid)
                                                      : name + " (uid " + std::to_string(listener->uid) + ")");
  const std::string program = ProgramOf(listener->nInode);
  return program.empty() ? text : text + ", " + program;
}

}  // namespace qal
