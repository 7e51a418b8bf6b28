// The "/cer" route: one enciphered command in the "data" parameter, one
// JSONP line out.
#pragma once

#include <functional>
#include <string>

#include "common/CChannelKeyCache.h"
#include "platform/IClock.h"
#include "protocol/CommandTable.h"
#include "protocol/RequestSummary.h"

struct evbuffer;
struct evkeyvalq;

namespace qal {

// The value of the first parameter, counted from the start of the list, whose
// key equals name without regard to ASCII letter case; "" when none does.
std::string GetQueryParam(const evkeyvalq& query, const char* name);

// True for a name that may stand as the called function of the JSONP line: a
// JavaScript identifier or a dotted path of them ("_", "$", ASCII letters and
// digits, no segment empty or starting with a digit), at most 128 bytes.
bool IsSafeCallbackName(const std::string& name);

// Runs the command in "data" through DispatchRequest, over commands and under
// the channel keys of clock, and appends exactly one line to body:
//   <callback>({message:"<EncipherReply of the reply>"});
// Any exception from the dispatcher becomes the reply "catch an exception".
// The callback is "callback" unless the command's "calback" member names one
// that IsSafeCallbackName accepts. Never throws; when memory runs out while
// the line is made, the body is left without it. When pSummary is not null it
// receives what the request asked for and how it ended. pKeys: the server's
// cache of ready channel keys, or null.
void HandleCer(const evkeyvalq& query, evbuffer* body, const CCommandTable& commands, const IClock& clock,
               CRequestSummary* pSummary = nullptr, CChannelKeyCache* pKeys = nullptr);

// The rest of a "/cer" request whose command runs an operation: runs it
// (fnPageWaiting is asked once its turn has come; a command whose page has
// gone is not run) and returns the whole JSONP line. Never throws; may run on
// any thread.
using CerWork = std::function<std::string(const std::function<bool()>& fnPageWaiting, CRequestSummary* pSummary)>;

// The same for a command whose operation starts without blocking: returns at
// once and hands the whole JSONP line to fnLine once, on any thread (perhaps
// before it returns). pSummary, when not null, must live until then.
using CerStart = std::function<void(const std::function<bool()>& fnPageWaiting, CRequestSummary* pSummary,
                                    std::function<void(std::string strLine)> fnLine)>;

// What is left of a "/cer" request once its command has been read: one of the
// two, or neither when the reply is already written.
struct CCerWork {
  CerWork fnRun;      // blocks while the command runs
  CerStart fnStart;   // when the command starts without blocking
  explicit operator bool() const { return fnRun || fnStart; }
};

// HandleCer up to the command's operation: when the command has none (a fixed
// reply, an unknown command or stream, an exception while reading), appends
// the line to body and returns an empty work; otherwise appends nothing and
// returns the work that runs it. commands, clock and pKeys must outlive the work.
CCerWork PrepareCer(const evkeyvalq& query, evbuffer* body, const CCommandTable& commands, const IClock& clock,
                   CRequestSummary* pSummary = nullptr, CChannelKeyCache* pKeys = nullptr);

// The replies to a request that may not run its command: its page's origin
// (or Host) is refused, or its program runs as another user.
inline constexpr char kOriginNotAllowed[] = "origin not allowed";
inline constexpr char kUserNotAllowed[] = "user not allowed";

// The answer to a "/cer" request that may not run its command (see
// CRequestGuard): the same line as HandleCer, carrying the enciphered text
// pszReply ("origin not allowed" or "user not allowed"). The callback is
// found as HandleCer finds it, from the deciphered command alone; nothing is
// run and no library is loaded.
void HandleRefusedCer(const evkeyvalq& query, evbuffer* body, const IClock& clock,
                      CRequestSummary* pSummary = nullptr, CChannelKeyCache* pKeys = nullptr,
                      const char* pszReply = kOriginNotAllowed);

}  // namespace qal
