/*
 * Turns request records, device settings and SKF function names into bytes or numbers and back,
 * for both ends of the worker channel. CWireWriter collects a payload and Frame puts the length
 * and type in front of it; CWireReader walks a received payload with one position and one failure
 * flag. The record and settings functions are built on these two, and since nothing in the bytes
 * names a field, each reader must take the fields in exactly the order its writer put them. The
 * call word functions translate between a function's name and its place in the SKF lists.
 */
#include "worker/WorkerWire.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/SecretText.h"
#include "device/SkfFunctionTable.h"

namespace qal {
namespace {

// The device list a worker may send back; far beyond any number of keys.
constexpr uint32_t kMaxDevices = 4096;

// The record's eleven texts, in one fixed order.
template <typename Record, typename Visit>
bool ForEachField(Record& record, Visit visit) {
  // This order is the wire format: WriteRecord and ReadRecord both go through here, so a field
  // added or moved changes both together. Record is deduced as const for writing and non-const for
  // reading.
  for (auto* pField : {&record.funname, &record.devname, &record.pincode, &record.signdst, &record.signsrc,
                       &record.errcode, &record.cerdata, &record.pinrtry, &record.sserial, &record.manufac,
                       &record.calback}) {
    if (!visit(*pField)) return false;
  }
  return true;
}

}  // namespace

CWireWriter::~CWireWriter() { WipeText(m_strData); }

void CWireWriter::Room(size_t nMore) {
  if (m_strData.size() + nMore <= m_strData.capacity()) return;
  // Grown by hand, so that the buffer left behind (it may hold a PIN) is wiped, not just freed.
  std::string strLarger;
  // At least doubling keeps many small appends cheap: with capacity 15, 14 bytes held and 4 more
  // wanted, it reserves max(30, 18) = 30.
  strLarger.reserve(std::max(2 * m_strData.capacity(), m_strData.size() + nMore));
  // The assignment fits the reserved buffer, so it does not reallocate; after the swap strLarger
  // frees the old, already wiped one.
  strLarger = m_strData;
  WipeText(m_strData);
  m_strData.swap(strLarger);
}

void CWireWriter::Byte(uint8_t nValue) {
  Room(1);
  m_strData.push_back(static_cast<char>(nValue));
}

void CWireWriter::Word(uint32_t nValue) {
  Room(4);
  for (int i = 0; i < 4; ++i) m_strData.push_back(static_cast<char>((nValue >> (8 * i)) & 0xFF));
}

void CWireWriter::Text(const std::string& strText) {
  // Word made room for its own four bytes only, so the text needs a second Room call before the
  // append, which could otherwise reallocate by itself.
  Word(static_cast<uint32_t>(strText.size()));
  Room(strText.size());
  m_strData += strText;
}

// The length counts the type byte too: a payload of 10 bytes gives length 11 and a frame of 15
// bytes. The returned string is a plain copy that the writer's destructor does not reach, so the
// caller has to wipe it.
std::string CWireWriter::Frame(EFrame type) const {
  CWireWriter frame;
  frame.Word(static_cast<uint32_t>(m_strData.size() + 1));
  frame.Byte(static_cast<uint8_t>(type));
  return frame.m_strData + m_strData;
}

bool CWireReader::Byte(uint8_t& nValue) {
  if (!m_bGood || m_nPos + 1 > m_strData.size()) return m_bGood = false;
  nValue = static_cast<uint8_t>(m_strData[m_nPos++]);
  return true;
}

bool CWireReader::Word(uint32_t& nValue) {
  if (!m_bGood || m_nPos + 4 > m_strData.size()) return m_bGood = false;
  nValue = 0;
  // The inner cast to uint8_t matters where char is signed: a byte such as 0x80 would otherwise
  // extend its sign into the higher bits.
  for (int i = 0; i < 4; ++i) nValue |= static_cast<uint32_t>(static_cast<uint8_t>(m_strData[m_nPos + i])) << (8 * i);
  m_nPos += 4;
  return true;
}

bool CWireReader::Text(std::string& strText) {
  uint32_t nLength = 0;
  if (!Word(nLength)) return false;
  // Compared with what is left, not added to the position, so a huge length cannot overflow; the
  // position never passes the end, so the subtraction cannot wrap.
  if (nLength > m_strData.size() - m_nPos) return m_bGood = false;
  strText.assign(m_strData, m_nPos, nLength);
  m_nPos += nLength;
  return true;
}

void WriteRecord(CWireWriter& writer, const CRequestRecord& record) {
  (void)ForEachField(record, [&writer](const std::string& strField) {
    writer.Text(strField);
    return true;
  });
  writer.Word(static_cast<uint32_t>(record.devices.size()));
  for (const CDeviceEntry& entry : record.devices) {
    writer.Text(entry.issuer);
    writer.Text(entry.label);
    writer.Text(entry.manufacturer);
    writer.Text(entry.serialnumber);
  }
}

// On failure the record may be partly filled. Too large a device count returns false without
// marking the reader as failed, so the result must be checked here and not only through Complete.
bool ReadRecord(CWireReader& reader, CRequestRecord& record) {
  if (!ForEachField(record, [&reader](std::string& strField) { return reader.Text(strField); })) return false;
  uint32_t nDevices = 0;
  if (!reader.Word(nDevices) || nDevices > kMaxDevices) return false;
  record.devices.clear();
  for (uint32_t i = 0; i < nDevices; ++i) {
    CDeviceEntry entry;
    if (!reader.Text(entry.issuer) || !reader.Text(entry.label) || !reader.Text(entry.manufacturer) ||
        !reader.Text(entry.serialnumber)) {
      return false;
    }
    record.devices.push_back(std::move(entry));
  }
  return true;
}

namespace {

constexpr uint32_t kMaxPairs = 4096;

void WritePairs(CWireWriter& writer, const std::vector<std::pair<std::string, std::string>>& vecPairs) {
  writer.Word(static_cast<uint32_t>(vecPairs.size()));
  for (const auto& [strKey, strValue] : vecPairs) {
    writer.Text(strKey);
    writer.Text(strValue);
  }
}

bool ReadPairs(CWireReader& reader, std::vector<std::pair<std::string, std::string>>& vecPairs) {
  uint32_t nCount = 0;
  if (!reader.Word(nCount) || nCount > kMaxPairs) return false;
  vecPairs.clear();
  for (uint32_t i = 0; i < nCount; ++i) {
    std::string strKey, strValue;
    if (!reader.Text(strKey) || !reader.Text(strValue)) return false;
    vecPairs.emplace_back(std::move(strKey), std::move(strValue));
  }
  return true;
}

}  // namespace

void WriteConfig(CWireWriter& writer, const CDeviceConfig& config) {
  writer.Text(config.strDefaultPin);
  writer.Text(config.strSkfAppFile);
  writer.Text(config.strSmartCtcApiHidFile);
  writer.Text(config.strMrvcaCspFile);
  WritePairs(writer, config.vecMoreLibraries);
  WritePairs(writer, config.vecManufacturers);
}

// The && chain reads from left to right and stops at the first failure, leaving the later settings
// untouched.
bool ReadConfig(CWireReader& reader, CDeviceConfig& config) {
  return reader.Text(config.strDefaultPin) && reader.Text(config.strSkfAppFile) &&
         reader.Text(config.strSmartCtcApiHidFile) && reader.Text(config.strMrvcaCspFile) &&
         ReadPairs(reader, config.vecMoreLibraries) && ReadPairs(reader, config.vecManufacturers);
}

namespace {

constexpr uint32_t kLoadingWord = 1;
// A function's word depends on its place in the lists, so both processes must be built with the
// same lists in the same order.
constexpr uint32_t kFirstFunctionWord = 2;
constexpr size_t kRequiredCount = std::size(kRequiredSkfFunctions);
constexpr size_t kFunctionCount = kRequiredCount + std::size(kOptionalSkfFunctions);

// Treats the two lists as one, required names first; i must be below kFunctionCount.
const char* FunctionAt(size_t i) {
  return i < kRequiredCount ? kRequiredSkfFunctions[i] : kOptionalSkfFunctions[i - kRequiredCount];
}

}  // namespace

uint32_t CallWordOf(const char* szFunction) {
  if (*szFunction == '\0') return kLoadingWord;
  for (size_t i = 0; i < kFunctionCount; ++i) {
    if (std::strcmp(FunctionAt(i), szFunction) == 0) return kFirstFunctionWord + static_cast<uint32_t>(i);
  }
  return kLoadingWord;  // never: the hooks name functions of the list only
}

bool FunctionOfCallWord(uint32_t nWord, std::string& strFunction) {
  if (nWord == kLoadingWord) {
    strFunction.clear();
    return true;
  }
  // The lower bound is tested first because the unsigned subtraction would wrap for 0. Word 2
  // gives index 0, the first required function.
  if (nWord < kFirstFunctionWord || nWord - kFirstFunctionWord >= kFunctionCount) return false;
  strFunction = FunctionAt(nWord - kFirstFunctionWord);
  return true;
}

bool ReadFrameLength(const unsigned char (&header)[4], uint32_t& nLength) {
  nLength = 0;
  for (int i = 0; i < 4; ++i) nLength |= static_cast<uint32_t>(header[i]) << (8 * i);
  // Zero is refused because a body holds at least its type byte, which ReadFrame takes from index
  // 0 unchecked.
  return nLength > 0 && nLength <= kMaxFrame;
}

}  // namespace qal
