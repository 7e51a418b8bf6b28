// The command dispatcher: turns the "data" text of one "/cer" request into
// the plaintext of its reply.
#pragma once

#include <functional>
#include <string>

#include "common/CChannelKeyCache.h"
#include "platform/IClock.h"
#include "protocol/CommandTable.h"
#include "protocol/RequestRecord.h"
#include "protocol/RequestSummary.h"

namespace qal {

// Deciphers data (current or previous window), reads the command, lets a
// non-empty "calback" member replace callback, and runs the row of commands
// that "funname" names (letter case ignored): its fixed reply, or its
// operation followed by the JSON reply with the row's members. "unknown
// stream" for empty or undecipherable data, "unknown command" for a name
// without a row. Never returns an empty text. Catches nothing: an exception
// from reading or running the command leaves it. When pSummary is not null it
// receives the command, the serial number and the outcome. When pbMayBeKept
// is not null it is set to whether the reply is the JSON reply of a row
// whose reply may be kept (CCommand::bReplyMayBeKept). pKeys: the caller's
// cache of ready channel keys (ChannelCipher.h), or null.
std::string DispatchRequest(const std::string& data, std::string& callback, const CCommandTable& commands,
                            const IClock& clock = SystemClock(), CRequestSummary* pSummary = nullptr,
                            bool* pbMayBeKept = nullptr, CChannelKeyCache* pKeys = nullptr);

// A command read and routed whose operation has not run yet.
struct CPendingCommand {
  CRequestRecord record;
  const CCommand* pCommand = nullptr;
};

// DispatchRequest up to the operation: true, with pending filled and reply
// untouched, when the command's row has an operation to run (then
// RunPendingCommand finishes it, on any thread); false with reply set
// otherwise. Throws like DispatchRequest.
bool PrepareRequest(const std::string& data, std::string& callback, const CCommandTable& commands,
                    const IClock& clock, CRequestSummary* pSummary, std::string& reply, CPendingCommand& pending,
                    CChannelKeyCache* pKeys = nullptr);

// Runs the pending command's operation and returns its JSON reply; the
// summary gets the outcome, *pbMayBeKept whether the reply may be kept.
std::string RunPendingCommand(CPendingCommand& pending, CRequestSummary* pSummary, bool* pbMayBeKept);

// True when the pending command's operation can start without blocking its
// caller (CCommand::fnStart).
bool StartsWithoutBlocking(const CPendingCommand& pending);

// Starts that operation; fnDone is called once, on any thread (perhaps before
// this returns), when it is done. pending must live until then; then
// PendingReply gives the reply.
void StartPendingCommand(CPendingCommand& pending, std::function<void()> fnDone);

// The JSON reply of a pending command whose operation has run, as
// RunPendingCommand returns it.
std::string PendingReply(const CPendingCommand& pending, CRequestSummary* pSummary, bool* pbMayBeKept);

// Deciphers data (current or previous window) and reads the command into
// record, running nothing. False, with the record left as it was, when data
// is empty or does not decipher to a text that begins with "{" (the reply is
// then "unknown stream"). Throws like ReadRequest.
//
// The current window's key is tried first. A command enciphered under the
// previous key may still give a first block that begins with "{" under the
// current one (at a few window boundaries a year); so when the current key's
// text begins with "{" but is not JSON, the previous key is tried too, and
// its text is read when it begins with "{". Otherwise the current key's text
// stands (and the reply is "unknown command", as for any text that is not
// JSON).
bool ReadCommand(const std::string& data, CRequestRecord& record, const IClock& clock = SystemClock(),
                 CChannelKeyCache* pKeys = nullptr);

// Makes keys keep the transport texts of the dispatcher's replies that never
// change ("customstr" above all), so that each is enciphered once per
// channel key instead of once per request.
void AddFixedReplies(CChannelKeyCache& keys);

}  // namespace qal
