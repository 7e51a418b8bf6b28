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

std::string DispatchRequest(const std::string& data, std::string& callback, const CCommandTable& commands,
                            const IClock& clock, CRequestSummary* pSummary, bool* pbMayBeKept,
                            CChannelKeyCache* pKeys) {
  if (pbMayBeKept != nullptr) *pbMayBeKept = false;
  CRequestSummary summary;
  CRequestSummary& out = pSummary != nullptr ? *pSummary : summary;
  out.strResult = "unknown stream";
  CRequestRecord devinfo;
  if (!ReadCommand(data, devinfo, clock, pKeys)) return "unknown stream";
  if (!devinfo.calback.empty()) callback = devinfo.calback;
  out.strCommand = devinfo.funname;
  out.strSerial = devinfo.sserial;

  out.strResult = "unknown command";
  const CCommand* command = FindCommand(commands, devinfo.funname);
  if (command == nullptr) return "unknown command";
  out.strResult = "fixed reply";
  if (command->pFixedReply != nullptr) return *command->pFixedReply;
  if (command->fnRun) command->fnRun(devinfo);
  out.strResult = devinfo.errcode;
  if (pbMayBeKept != nullptr) *pbMayBeKept = command->bReplyMayBeKept;
  return BuildResponse(devinfo, command->nReplyMembers);
}

}  // namespace qal
