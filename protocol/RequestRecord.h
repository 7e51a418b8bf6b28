// The request record: one command on its way through the system. The reader
// fills it from the JSON command, the key operation reads its inputs from it
// and writes its results into it, and the response builder writes it out.
// One record per request, used by one thread.
#pragma once

#include <string>
#include <vector>

#include "device/SkfApi.h"

namespace qal {

struct CRequestRecord {
  std::string funname;
  std::string devname;
  std::string pincode;
  std::string signdst;
  std::string signsrc;
  std::string errcode;
  std::string cerdata;
  std::string pinrtry;
  std::string sserial;
  std::string manufac;
  std::string calback;
  std::vector<Struct_DEVINFO> devices;  // filled by "usbkey", in the order found
};

}  // namespace qal
