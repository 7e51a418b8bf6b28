// Hexadecimal text: the transport form of the channel cipher.
// Byte strings are std::string throughout; no character-set conversion anywhere.
#pragma once

#include <string>

namespace qal {

// Two upper-case digits per byte, high four bits first: exactly twice as long.
std::string HexEncode(const std::string& bytes);
std::string HexEncode(const unsigned char* data, size_t len);

// Reads pairs of characters into bytes; never fails and never stops early.
// "0"-"9", "a"-"z" and "A"-"Z" give 0-9, 10-35 and 10-35; any other character
// (bytes of 0x80 and above too, and the end of the text standing in for the
// partner of an unpaired last character) repeats the value before it in its
// pair, 0 for a first character. Each byte is (high << 4 | low) cut to 8 bits,
// so a text of n characters gives (n + 1) / 2 bytes. out is emptied first.
void HexDecode(const std::string& text, std::string& out);

}  // namespace qal
