// Reads a deciphered JSON command into a request record.
#pragma once

#include <string>

#include "protocol/RequestRecord.h"

namespace qal {

// Parses text (comments allowed, only the first value read) and sets all
// eleven text fields from the members of the same names, in the order
// funname, devname, pincode, signdst, signsrc, errcode, cerdata, pinrtry,
// sserial, manufac, calback; an absent member gives the empty text.
// Returns false, leaving the record as it was, when the text is not JSON.
//
// A member value as text: null gives "", true/false "true"/"false", a string
// its bytes up to the first zero byte. A number, array or object throws
// std::runtime_error("Type is not convertible to string"); the fields before
// it have then been set.
bool ReadRequest(CRequestRecord& record, const std::string& text);

}  // namespace qal
