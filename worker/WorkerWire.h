// The messages between the service and a library's worker process.
//
// A frame is a 32-bit little-endian length, then that many bytes: a one-byte
// type and its payload. Texts in a payload are a 32-bit length and the bytes.
// Both ends refuse a frame longer than kMaxFrame before reading its body,
// and a payload whose texts run past its end.
//
//   service -> worker  kHello    library path, library key, the device settings
//                                (files as full paths; once, first)
//                      kCommand  operation byte, the request record
//   worker -> service  kEnter    the SKF function about to be called (no answer;
//                                only where the platform shares no call word)
//                      kLog      an event ID and its text for the service's log (no answer)
//                      kReply    the request record after the operation
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceConfig.h"
#include "protocol/RequestRecord.h"

namespace qal {

enum class EFrame : uint8_t { kHello = 1, kCommand = 2, kEnter = 3, kReply = 4, kLog = 5 };

// Certificates and signed texts are far below this (a request body is at most 1 MiB).
inline constexpr uint32_t kMaxFrame = 8u << 20;

// Builds a payload.
class CWireWriter {
 public:
  CWireWriter() = default;
  CWireWriter(const CWireWriter&) = delete;
  CWireWriter& operator=(const CWireWriter&) = delete;
  // A payload may hold a PIN: it is wiped when the writer goes.
  ~CWireWriter();
  void Byte(uint8_t nValue);
  void Word(uint32_t nValue);
  void Text(const std::string& strText);
  // The whole frame: length, type, payload.
  std::string Frame(EFrame type) const;

 private:
  // Makes room for nMore bytes without leaving an unwiped copy behind.
  void Room(size_t nMore);

  std::string m_strData;
};

// Reads a payload; every read after the first failure fails too.
class CWireReader {
 public:
  explicit CWireReader(const std::string& strPayload) : m_strData(strPayload) {}
  bool Byte(uint8_t& nValue);
  bool Word(uint32_t& nValue);
  bool Text(std::string& strText);
  // True when every read succeeded and the payload is used up.
  bool Complete() const { return m_bGood && m_nPos == m_strData.size(); }

 private:
  const std::string& m_strData;
  size_t m_nPos = 0;
  bool m_bGood = true;
};

void WriteRecord(CWireWriter& writer, const CRequestRecord& record);
[[nodiscard]] bool ReadRecord(CWireReader& reader, CRequestRecord& record);

void WriteConfig(CWireWriter& writer, const CDeviceConfig& config);
[[nodiscard]] bool ReadConfig(CWireReader& reader, CDeviceConfig& config);

// The shared call word (CWorkerProcess::CallWord), which names the call a
// worker is in without a message: 0 before its first library call of the
// command, 1 while it loads the library (the empty name), 2 + i in the i-th
// function of the SKF list (the required ones, then the optional ones).
uint32_t CallWordOf(const char* szFunction);
// The name of word's call into strFunction; false for 0 (no call yet) and
// for a word that names no function.
[[nodiscard]] bool FunctionOfCallWord(uint32_t nWord, std::string& strFunction);

// The length word of a frame's header; false when it is 0 or over kMaxFrame.
[[nodiscard]] bool ReadFrameLength(const unsigned char (&header)[4], uint32_t& nLength);

}  // namespace qal
