#include "platform/posix/SocketTable.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace qal {
namespace {

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word in
// the machine's byte order, so copying the words back gives network order)
// and the port in hexadecimal.
bool ParseAddress(const std::string& text, size_t nWords, std::array<uint8_t, 16>& address, uint16_t& nPort) {
  if (text.size() != nWords * 8 + 5 || text[nWords * 8] != ':') return false;
  for (size_t i = 0; i < nWords; ++i) {
    const uint32_t word = static_cast<uint32_t>(std::strtoul(text.substr(i * 8, 8).c_str(), nullptr, 16));
    std::memcpy(address.data() + i * 4, &word, 4);
  }
  nPort = static_cast<uint16_t>(std::strtoul(text.substr(nWords * 8 + 1).c_str(), nullptr, 16));
  return true;
}

void ReadTable(const char* pszPath, int nFamily, size_t nWords, std::vector<CTcpSocket>& sockets) {
  std::ifstream in(pszPath);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    CTcpSocket socket;
    socket.nFamily = nFamily;
    if (!ParseAddress(local, nWords, socket.local, socket.nLocalPort) ||
        !ParseAddress(remote, nWords, socket.remote, socket.nRemotePort)) {
      continue;
    }
    socket.nState = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
    socket.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
    socket.nInode = std::strtoull(inode.c_str(), nullptr, 10);
    sockets.push_back(socket);
  }
}

}  // namespace

std::vector<CTcpSocket> ReadTcpSockets() {
  std::vector<CTcpSocket> sockets;
  ReadTable("/proc/net/tcp", AF_INET, 1, sockets);
  ReadTable("/proc/net/tcp6", AF_INET6, 4, sockets);
  return sockets;
}

}  // namespace qal
