#include <cstring>
#include <vector>

#include "device/CGmDevice.h"
#include "operations/FormatField.h"
#include "operations/Operations.h"

namespace qal {
namespace {

// A text of the device record: its bytes up to the first NUL, never more than the field's width.
template <size_t N>
std::string FieldText(const CHAR (&field)[N]) {
  const void* pNul = std::memchr(field, '\0', N);
  return std::string(field, pNul ? static_cast<size_t>(static_cast<const CHAR*>(pNul) - field) : N);
}

CDeviceEntry EntryOf(const Struct_DEVINFO& info) {
  return {FieldText(info.Issuer), FieldText(info.Label), FieldText(info.Manufacturer), FieldText(info.SerialNumber)};
}

}  // namespace

void DoUsbKey(CDeviceEnv& env, CRequestRecord& record) {
  // One object per supported manufacturer, asked in this order; what goes
  // wrong inside one library only shortens the list. Destroyed in reverse order.
  CGmDevice GmHuashen("HSIC", env);
  CGmDevice GmZhongfu("SMartKey", env);
  CGmDevice GmFeitian("Feitian Technologies Co., Ltd.", env);
  std::vector<Struct_DEVINFO> vecDevices;
  (void)GmHuashen.ListDevices(vecDevices);
  (void)GmZhongfu.ListDevices(vecDevices);
  (void)GmFeitian.ListDevices(vecDevices);
  for (const Struct_DEVINFO& info : vecDevices) record.devices.push_back(EntryOf(info));
  FormatStatus(record.errcode, 0);
}

}  // namespace qal
