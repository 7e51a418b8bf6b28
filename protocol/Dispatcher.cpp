#include "protocol/Dispatcher.h"

#include "common/ChannelCipher.h"
#include "common/SecretText.h"
#include "protocol/CustomStr.h"
#include "protocol/RequestReader.h"
#include "protocol/ResponseBuilder.h"

namespace qal {
void AddFixedReplies(CChannelKeyCache& keys) {
  for (const char* text : {"unknown stream", "unknown command", "catch an exception"}) keys.AddFixedReply(text);
  keys.AddFixedReply(CustomStrText());
}

namespace {

bool StartsWithBrace(const std::string& text) { return !text.empty() && text[0] == '{'; }

}  // namespace

bool ReadCommand(const std::string& data, CRequestRecord& record, const IClock& clock, CChannelKeyCache* pKeys) {
  if (data.empty()) return false;
  const ChannelKeys keys = MakeChannelKeys(clock);
  CSecretText datinfo(DecipherText(data, keys[0], pKeys));
  if (StartsWithBrace(datinfo.Get()) && ReadRequest(record, datinfo.Get())) return true;
  CSecretText previous(DecipherText(data, keys[1], pKeys));
  if (StartsWithBrace(previous.Get())) {
    (void)ReadRequest(record, previous.Get());  // a text that is not JSON leaves the record empty
    return true;
  }
  return StartsWithBrace(datinfo.Get());  // not JSON under the current key: "unknown command"
}

bool PrepareRequest(const std::string& data, std::string& callback, const CCommandTable& commands,
                    const IClock& clock, CRequestSummary* pSummary, std::string& reply, CPendingCommand& pending,
                    CChannelKeyCache* pKeys) {
  CRequestSummary summary;
  CRequestSummary& out = pSummary != nullptr ? *pSummary : summary;
  out.strResult = "unknown stream";
  reply = "unknown stream";
  CRequestRecord devinfo;
  if (!ReadCommand(data, devinfo, clock, pKeys)) return false;
  if (!devinfo.calback.empty()) callback = devinfo.calback;
  out.strCommand = devinfo.funname;
  out.strSerial = devinfo.sserial;

  out.strResult = reply = "unknown command";
  const CCommand* command = FindCommand(commands, devinfo.funname);
  if (command == nullptr) return false;
  out.strResult = "fixed reply";
  if (command->pFixedReply != nullptr) {
    reply = *command->pFixedReply;
    return false;
  }
  pending.record = std::move(devinfo);
  pending.pCommand = command;
  return true;
}

std::string RunPendingCommand(CPendingCommand& pending, CRequestSummary* pSummary, bool* pbMayBeKept) {
  if (pending.pCommand->fnRun) pending.pCommand->fnRun(pending.record);
  return PendingReply(pending, pSummary, pbMayBeKept);
}

bool StartsWithoutBlocking(const CPendingCommand& pending) {
  return pending.pCommand != nullptr && static_cast<bool>(pending.pCommand->fnStart);
}

void StartPendingCommand(CPendingCommand& pending, std::function<void()> fnDone) {
  pending.pCommand->fnStart(pending.record, std::move(fnDone));
}

std::string PendingReply(const CPendingCommand& pending, CRequestSummary* pSummary, bool* pbMayBeKept) {
  const CCommand& command = *pending.pCommand;
  if (pSummary != nullptr) pSummary->strResult = pending.record.errcode;
  if (pbMayBeKept != nullptr) *pbMayBeKept = command.bReplyMayBeKept;
  return BuildResponse(pending.record, command.nReplyMembers);
}

std::string DispatchRequest(const std::string& data, std::string& callback, const CCommandTable& commands,
                            const IClock& clock, CRequestSummary* pSummary, bool* pbMayBeKept,
                            CChannelKeyCache* pKeys) {
  if (pbMayBeKept != nullptr) *pbMayBeKept = false;
  std::string reply;
  CPendingCommand pending;
  if (!PrepareRequest(data, callback, commands, clock, pSummary, reply, pending, pKeys)) return reply;
  return RunPendingCommand(pending, pSummary, pbMayBeKept);
}

}  // namespace qal
