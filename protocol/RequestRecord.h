// The request record: one command on its way through the system. The reader
// fills it from the JSON command, the key operation reads its inputs from it
// and writes its results into it, and the response builder writes it out.
// One record per request, used by one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/SecretText.h"

namespace qal {

// One key as "usbkey" lists it: the four texts of its device record, as the
// reply carries them (bytes unchanged, each ending before the record's NUL).
struct CDeviceEntry {
  std::string issuer;
  std::string label;
  std::string manufacturer;
  std::string serialnumber;
};

// The record holds the deciphered command, the PIN among it: its texts are
// wiped when it goes (common/SecretText.h).
struct CRequestRecord {
  ~CRequestRecord() {
    for (std::string* p : {&funname, &devname, &pincode, &signdst, &signsrc, &errcode, &cerdata, &pinrtry, &sserial,
                           &manufac, &calback}) {
      WipeText(*p);
    }
  }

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
  std::vector<CDeviceEntry> devices;  // filled by "usbkey", in the order found

  // Asked once a key command's turn has come, before it starts: false when
  // the page that sent it has closed its connection, and the command is then
  // not run. Empty: the page is taken to be there. Not part of the command.
  std::function<bool()> fnPageWaiting;
};

}  // namespace qal
