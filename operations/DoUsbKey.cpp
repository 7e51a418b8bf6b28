#include "device/CGmDevice.h"
#include "operations/FormatField.h"
#include "operations/Operations.h"

namespace qal {

void DoUsbKey(CRequestRecord& record) {
  // One object per supported manufacturer, asked in this order; what goes
  // wrong inside one library only shortens the list. Destroyed in reverse order.
  CGmDevice GmHuashen("HSIC");
  CGmDevice GmZhongfu("SMartKey");
  CGmDevice GmFeitian("Feitian Technologies Co., Ltd.");
  (void)GmHuashen.ListDevices(record.devices);
  (void)GmZhongfu.ListDevices(record.devices);
  (void)GmFeitian.ListDevices(record.devices);
  FormatStatus(record.errcode, 0);
}

}  // namespace qal
