// The shape of the command table that the dispatcher routes by: one row per
// command with its name, what it runs and what its reply carries. The rows
// themselves are put together where the commands are (operations/KeyCommands.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocol/RequestRecord.h"

namespace qal {

struct CCommand {
  // Compared with "funname" without regard to ASCII letter case.
  std::string strName;
  // The operation: reads its inputs from the record and writes its results
  // into it. Empty for a command that answers a fixed text.
  std::function<void(CRequestRecord& record)> fnRun;
  // The reply members (EReplyMember bits) written after fnRun, whatever its outcome.
  unsigned nReplyMembers = 0;
  // When set, the whole reply instead of JSON: fnRun is not called. Must
  // outlive every use of the table.
  const std::string* pFixedReply = nullptr;
  // True when the JSON reply carries nothing of the request and nothing
  // secret (the device list): the channel cipher may then keep the transport
  // text of the last such reply and hand it out again for the same reply.
  bool bReplyMayBeKept = false;
  // When set, the same operation started without blocking its caller (the
  // server's thread): it returns at once and calls fnDone once, on any thread
  // (perhaps before it returns), when the record holds the results; the
  // record must live until then. Set only beside fnRun.
  std::function<void(CRequestRecord& record, std::function<void()> fnDone)> fnStart = nullptr;
};

// Rows in the order they are compared; names are unique.
using CCommandTable = std::vector<CCommand>;

// The first row whose name equals funname (letter case ignored), or null.
const CCommand* FindCommand(const CCommandTable& commands, const std::string& funname);

}  // namespace qal
