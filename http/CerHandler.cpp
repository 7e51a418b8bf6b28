#include "http/CerHandler.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>

#include "base/TextCompare.h"
#include "common/ChannelCipher.h"
#include "common/SecretText.h"
#include "protocol/Dispatcher.h"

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

// Appends <calback>({message:"<EncipherReply of msginfo>"}); to body, with
// "callback" in place of a name that is not safe. bMayBeKept: msginfo holds
// nothing of the request and nothing secret (EncipherKeptReply).
void AppendJsonpLine(std::string calback, const std::string& msginfo, evbuffer* body, const IClock& clock,
                     CChannelKeyCache* pKeys, bool bMayBeKept = false) {
  // The name is written unescaped into a text/html reply: anything but a
  // plain function reference could carry script of its own.
  if (!IsSafeCallbackName(calback)) calback = "callback";
  const std::string enciphered = bMayBeKept ? EncipherKeptReply(msginfo, clock, pKeys) : EncipherReply(msginfo, clock, pKeys);
  // Added piece by piece: formatting a reply of thousands of digits through
  // printf costs more than enciphering it.
  static const char kOpen[] = "({message:\"";
  static const char kClose[] = "\"});";
  evbuffer_add(body, calback.data(), calback.size());
  evbuffer_add(body, kOpen, sizeof kOpen - 1);
  evbuffer_add(body, enciphered.data(), enciphered.size());
  evbuffer_add(body, kClose, sizeof kClose - 1);
}

}  // namespace

void HandleCer(const evkeyvalq& query, evbuffer* body, const CCommandTable& commands, const IClock& clock,
               CRequestSummary* pSummary, CChannelKeyCache* pKeys) {
  try {
    std::string calback = "callback";
    CSecretText msgdata(GetQueryParam(query, "data"));
    std::string msginfo;
    bool bMayBeKept = false;
    try {
      msginfo = DispatchRequest(msgdata.Get(), calback, commands, clock, pSummary, &bMayBeKept, pKeys);
    } catch (...) {
      msginfo = "catch an exception";
      bMayBeKept = false;
      if (pSummary != nullptr) pSummary->strResult = msginfo;
    }
    AppendJsonpLine(std::move(calback), msginfo, body, clock, pKeys, bMayBeKept);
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
