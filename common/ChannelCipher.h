// The channel cipher: single DES in ECB mode under a key derived from the
// local clock in ten-minute windows, with hexadecimal transport text.
//
// Channel key: the eight digits MMDDhhmm of a local date and time, the minute
// brought down to a multiple of ten. The ASCII codes of the eight digits are
// the DES key bytes, as they stand.
//
// Framing of a plaintext of n bytes: the bytes, zeros to the next multiple of
// 8, then one more block of zeros (n / 8 + 1 blocks when n is a multiple of 8,
// n / 8 + 2 otherwise). A deciphered text is read up to its first zero byte.
//
// Nothing here fails or throws on bad input, and every function may be
// called from any thread. A caller that serves many requests (the web
// server) passes its own cache of ready keys (CChannelKeyCache, pKeys), so a
// window's key is prepared once rather than for every request; without one
// each call prepares the key it needs. Results are the same either way.
#pragma once

#include <array>
#include <string>

#include "platform/IClock.h"

namespace qal {
class CChannelKeyCache;
}

namespace qal {

// [0]: the window of the clock's current local time; [1]: the window ten
// minutes earlier (calendar arithmetic: hour, day, month and year roll back).
using ChannelKeys = std::array<std::string, 2>;
ChannelKeys MakeChannelKeys(const IClock& clock = SystemClock());

// The channel key text of one local time.
std::string ChannelKeyOf(const CLocalTime& t);

// Deciphers a transport text (either letter case) under one key text.
std::string DecipherText(const std::string& transport, const std::string& key, CChannelKeyCache* pKeys = nullptr);

// Deciphers under the current window's key or, when that does not give a text
// beginning with "{", under the previous window's key (whatever that gives).
std::string DecipherRequest(const std::string& transport, const IClock& clock = SystemClock(),
                            CChannelKeyCache* pKeys = nullptr);

// Enciphers a plaintext under one key text: 16 upper-case hex digits per block.
std::string EncipherText(const std::string& plain, const std::string& key, CChannelKeyCache* pKeys = nullptr);

// Enciphers a reply under the current window's key.
std::string EncipherReply(const std::string& plain, const IClock& clock = SystemClock(),
                          CChannelKeyCache* pKeys = nullptr);

// Enciphers a reply under the current window's key, as EncipherReply, for a
// reply that holds nothing of a request and nothing secret (the device
// list): each key of pKeys keeps the last such reply with its transport text
// and hands out that copy while the same reply comes again. ECB makes the
// same text of every plaintext under a key, so the result is the same.
std::string EncipherKeptReply(const std::string& plain, const IClock& clock = SystemClock(),
                              CChannelKeyCache* pKeys = nullptr);

}  // namespace qal
