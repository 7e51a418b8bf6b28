#include "http/CerHandler.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>

#include "base/TextCompare.h"
#include "common/ChannelCipher.h"
#include "common/SecretText.h"
#include "protocol/Dispatcher.h"

#include <atomic>
#include <future>
#include <memory>

namespace qal {
namespace {

constexpr size_t kMaxCallbackName = 128;

bool IsIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string GetQueryParam(const evkeyvalq& query, const char* name) {
  for (const evkeyval* pair = query.tqh_first; pair != nullptr; pair = pair->next.tqe_next) {
    if (EqualsIgnoreCase(pair->key, name)) return pair->value;
  }
  return std::string();
}

bool IsSafeCallbackName(const std::string& name) {
  if (name.empty() || name.size() > kMaxCallbackName) return false;
  bool bSegmentStart = true;
  for (char c : name) {
    if (bSegmentStart) {
      if (!IsIdentifierStart(c)) return false;
      bSegmentStart = false;
    } else if (c == '.') {
      bSegmentStart = true;
    } else if (!IsIdentifierPart(c)) {
      return false;
    }
  }
  return !bSegmentStart;  // no trailing dot
}

namespace {

// <calback>({message:"<EncipherReply of msginfo>"}); with "callback" in
// place of a name that is not safe. bMayBeKept: msginfo holds nothing of the
// request and nothing secret (EncipherKeptReply).
std::string JsonpLine(std::string calback, const std::string& msginfo, const IClock& clock, CChannelKeyCache* pKeys,
                      bool bMayBeKept = false) {
  // The name is written unescaped into a text/html reply: anything but a
  // plain function reference could carry script of its own.
  if (!IsSafeCallbackName(calback)) calback = "callback";
  const std::string enciphered =
      bMayBeKept ? EncipherKeptReply(msginfo, clock, pKeys) : EncipherReply(msginfo, clock, pKeys);
  // Put together piece by piece: formatting a reply of thousands of digits
  // through printf costs more than enciphering it.
  static const char kOpen[] = "({message:\"";
  static const char kClose[] = "\"});";
  std::string line;
  line.reserve(calback.size() + enciphered.size() + sizeof kOpen + sizeof kClose);
  line.append(calback).append(kOpen, sizeof kOpen - 1).append(enciphered).append(kClose, sizeof kClose - 1);
  return line;
}

void AppendJsonpLine(std::string calback, const std::string& msginfo, evbuffer* body, const IClock& clock,
                     CChannelKeyCache* pKeys, bool bMayBeKept = false) {
  const std::string line = JsonpLine(std::move(calback), msginfo, clock, pKeys, bMayBeKept);
  evbuffer_add(body, line.data(), line.size());
}

// The line of a pending command whose operation has run (or thrown: bThrew).
std::string CompletedLine(const CPendingCommand& pending, bool bThrew, const std::string& calback,
                          const IClock& clock, CChannelKeyCache* pKeys, CRequestSummary* pSummary) {
  try {
    bool bMayBeKept = false;
    std::string reply;
    try {
      if (!bThrew) reply = PendingReply(pending, pSummary, &bMayBeKept);
    } catch (...) {
      bThrew = true;
    }
    if (bThrew) {
      reply = "catch an exception";
      bMayBeKept = false;
      if (pSummary != nullptr) pSummary->strResult = reply;
    }
    return JsonpLine(calback, reply, clock, pKeys, bMayBeKept);
  } catch (...) {
    return std::string();  // only exhausted memory gets here: the reply goes out without the line
  }
}

CerWork BlockingWork(std::shared_ptr<CPendingCommand> pPending, std::string calback, const IClock* pClock,
                     CChannelKeyCache* pKeys) {
  return [pPending, calback, pClock, pKeys](const std::function<bool()>& fnPageWaiting,
                                            CRequestSummary* pDone) -> std::string {
    bool bThrew = false;
    try {
      pPending->record.fnPageWaiting = fnPageWaiting;
      if (pPending->pCommand->fnRun) pPending->pCommand->fnRun(pPending->record);
    } catch (...) {
      bThrew = true;
    }
    return CompletedLine(*pPending, bThrew, calback, *pClock, pKeys, pDone);
  };
}

// The line goes out once: from the operation's end, or at once when starting
// it throws (only exhausted memory can make it, perhaps after it has started).
CerStart StartingWork(std::shared_ptr<CPendingCommand> pPending, std::string calback, const IClock* pClock,
                      CChannelKeyCache* pKeys) {
  return [pPending, calback, pClock, pKeys](const std::function<bool()>& fnPageWaiting, CRequestSummary* pDone,
                                            std::function<void(std::string)> fnLine) {
    auto pAnswered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [pPending, calback, pClock, pKeys, pDone, fnLine, pAnswered](bool bThrew) {
      if (pAnswered->exchange(true)) return;
      std::string line = CompletedLine(*pPending, bThrew, calback, *pClock, pKeys, pDone);
      fnLine(std::move(line));
    };
    try {
      pPending->record.fnPageWaiting = fnPageWaiting;
      StartPendingCommand(*pPending, [answer] { answer(false); });
    } catch (...) {
      answer(true);
    }
  };
}

}  // namespace

CCerWork PrepareCer(const evkeyvalq& query, evbuffer* body, const CCommandTable& commands, const IClock& clock,
                    CRequestSummary* pSummary, CChannelKeyCache* pKeys) {
  try {
    std::string calback = "callback";
    CSecretText msgdata(GetQueryParam(query, "data"));
    std::string msginfo;
    auto pPending = std::make_shared<CPendingCommand>();
    try {
      if (PrepareRequest(msgdata.Get(), calback, commands, clock, pSummary, msginfo, *pPending, pKeys)) {
        CCerWork work;
        if (StartsWithoutBlocking(*pPending)) {
          work.fnStart = StartingWork(pPending, calback, &clock, pKeys);
        } else {
          work.fnRun = BlockingWork(pPending, calback, &clock, pKeys);
        }
        return work;
      }
    } catch (...) {
      msginfo = "catch an exception";
      if (pSummary != nullptr) pSummary->strResult = msginfo;
    }
    AppendJsonpLine(std::move(calback), msginfo, body, clock, pKeys);
  } catch (...) {
    // Only exhausted memory gets here; the reply goes out without the line.
  }
  return CCerWork();
}

void HandleCer(const evkeyvalq& query, evbuffer* body, const CCommandTable& commands, const IClock& clock,
               CRequestSummary* pSummary, CChannelKeyCache* pKeys) {
  CCerWork work = PrepareCer(query, body, commands, clock, pSummary, pKeys);
  try {
    std::string line;
    if (work.fnRun) {
      line = work.fnRun(nullptr, pSummary);
    } else if (work.fnStart) {
      // Waits here for the operation's end; the promise is shared, so a line
      // handed over late on another thread finds it still there.
      auto pLine = std::make_shared<std::promise<std::string>>();
      std::future<std::string> future = pLine->get_future();
      work.fnStart(nullptr, pSummary, [pLine](std::string strLine) { pLine->set_value(std::move(strLine)); });
      line = future.get();
    }
    evbuffer_add(body, line.data(), line.size());
  } catch (...) {
    // Only exhausted memory gets here; the reply goes out without the line.
  }
}

void HandleRefusedCer(const evkeyvalq& query, evbuffer* body, const IClock& clock, CRequestSummary* pSummary,
                      CChannelKeyCache* pKeys, const char* pszReply) {
  try {
    std::string calback = "callback";
    CRequestRecord record;
    try {
      const CSecretText data(GetQueryParam(query, "data"));
      if (ReadCommand(data.Get(), record, clock, pKeys) && !record.calback.empty()) {
        calback = record.calback;
      }
    } catch (...) {
      // A command that cannot be read names no callback, as in HandleCer.
    }
    if (pSummary != nullptr) *pSummary = {record.funname, record.sserial, pszReply};
    AppendJsonpLine(std::move(calback), pszReply, body, clock, pKeys);
  } catch (...) {
    // Only exhausted memory gets here; the reply goes out without the line.
  }
}

}  // namespace qal
