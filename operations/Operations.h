// The four key commands. Each takes the request record, does its work on the
// key through a device object of its own in env that lives for the call, and reports
// only through the record: errcode always ("0" or "0x%08x"), the result
// fields it reached, and the request's own values in the fields it did not.
// They run on the web server's thread, one request at a time.
#pragma once

#include "protocol/RequestRecord.h"

namespace qal {

class CDeviceEnv;

// "getcer": the certificate of container "LAB_USERCERT" as base64 in cerdata
// (signing certificate when certFlag is 1, encryption certificate when 0).
void DoGetCer(CDeviceEnv& env, CRequestRecord& record, int certFlag);

// "getsig": verifies the PIN (pincode, or the default PIN when empty; at most
// one attempt), signs signsrc's bytes with SM2/SM3 and writes the 70-byte
// signature form as base64 into signdst; pinrtry always.
void DoGetSig(CDeviceEnv& env, CRequestRecord& record);

// "verify": presents pincode (the empty text too) as the user PIN; pinrtry always.
void DoVerify(CDeviceEnv& env, CRequestRecord& record);

// "usbkey": lists the keys of every configured vendor library (the three
// built-in ones, then the others in config.ini's order) into the record's
// device list; errcode is always "0".
void DoUsbKey(CDeviceEnv& env, CRequestRecord& record);

}  // namespace qal
