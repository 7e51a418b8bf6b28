#include "operations/LibraryOp.h"

#include "device/CGmDevice.h"
#include "device/LibraryChoice.h"
#include "operations/Diagnosis.h"
#include "operations/FormatField.h"
#include "operations/Operations.h"

namespace qal {
bool IsKeyOp(uint8_t nValue) { return nValue >= 1 && nValue <= 5; }

namespace {

void ListLibraryDevices(CDeviceEnv& env, const CLibrarySlot& slot, CRequestRecord& record) {
  std::vector<Struct_DEVINFO> vecDevices;
  {
    CGmDevice device(slot, env);
    if (!device.BindLibrary()) {
      FormatStatus(record.errcode, QAL_LIBRARY_NOT_BOUND);
      return;
    }
    (void)device.ListDevices(vecDevices);
  }
  for (const Struct_DEVINFO& info : vecDevices) record.devices.push_back(DeviceEntryOf(info));
  FormatStatus(record.errcode, 0);
}

void DiagnoseOne(CDeviceEnv& env, const CLibrarySlot& slot, CRequestRecord& record) {
  int nKeys = 0;
  for (char c : record.devname) {
    if (c < '0' || c > '9' || nKeys > 100000) break;
    nKeys = nKeys * 10 + (c - '0');
  }
  std::string strSection;
  const int nUsable = DiagnoseLibrary(env, slot, nKeys, strSection);
  record.cerdata = std::move(strSection);
  record.pinrtry = std::to_string(nUsable);
  record.signdst = std::to_string(nKeys);
}

}  // namespace

void RunKeyOp(CDeviceEnv& env, const CLibrarySlot& slot, EKeyOp op, CRequestRecord& record) {
  switch (op) {
    case EKeyOp::kListDevices:
      ListLibraryDevices(env, slot, record);
      break;
    case EKeyOp::kGetCer:
      DoGetCer(env, record, 1);
      break;
    case EKeyOp::kGetSig:
      DoGetSig(env, record);
      break;
    case EKeyOp::kVerify:
      DoVerify(env, record);
      break;
    case EKeyOp::kDiagnose:
      DiagnoseOne(env, slot, record);
      break;
  }
}

}  // namespace qal
