/*
 * Loads a DLL and finds its functions through the Windows loader, and lists a DLL's exports by
 * parsing the file without loading it. For the list, the whole file goes into a CPeFile,
 * ReadHeaders finds the export directory, and ReadExports walks its tables. ReadHeaders has to run
 * first, because it fills the sections that every later address lookup goes through. The tables
 * hold addresses as they are in the loaded image, so each is turned into a file offset before it
 * is read. One failed read fails the whole listing.
 */
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/fakes/TestLibrary.h"

#include "platform/ModulePath.h"

namespace qal::test {
namespace {

// A PE file's bytes, read at offsets with bounds checked, and its sections
// to turn relative virtual addresses into offsets in the file.
class CPeFile {
 public:
  explicit CPeFile(std::vector<char> vecBytes) : m_vecBytes(std::move(vecBytes)) {}

  template <class T>
  bool ReadAt(uint64_t nOffset, T& value) const {
    // Subtracting rather than adding keeps a huge offset from wrapping round. In a file of 100
    // bytes, an 8-byte value can be read at offset 92 but not at 93.
    if (nOffset > m_vecBytes.size() || m_vecBytes.size() - nOffset < sizeof(T)) return false;
    // Copied because a value in the file need not be aligned for its type.
    std::memcpy(&value, m_vecBytes.data() + nOffset, sizeof(T));
    return true;
  }

  // The headers of a 64-bit image: its export directory's place and its sections.
  bool ReadHeaders(IMAGE_DATA_DIRECTORY& exports) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    // A negative e_lfanew becomes a huge unsigned offset, which ReadAt refuses.
    if (!ReadAt(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !ReadAt(uint64_t(dos.e_lfanew), nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
      return false;
    exports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // The section table follows the optional header, whose size is taken from the file: with
    // e_lfanew 128 and a header of 240 bytes, it starts at 128 + 24 + 240 = 392.
    const uint64_t nSections = uint64_t(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
    m_vecSections.resize(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < m_vecSections.size(); ++i) {
      if (!ReadAt(nSections + i * sizeof(IMAGE_SECTION_HEADER), m_vecSections[i])) return false;
    }
    return true;
  }

  // The file offset of the relative virtual address nRva; false outside every section.
  bool OffsetOf(uint64_t nRva, uint64_t& nOffset) const {
    for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
      const uint64_t nSize = std::max<uint64_t>(section.Misc.VirtualSize, section.SizeOfRawData);
      if (nRva >= section.VirtualAddress && nRva - section.VirtualAddress < nSize) {
        // For a section at address 0x2000 whose data starts at file offset 0x800, address 0x2010
        // gives offset 0x810.
        nOffset = nRva - section.VirtualAddress + section.PointerToRawData;
        return true;
      }
    }
    return false;
  }

  bool TextAt(uint64_t nRva, std::string& strText) const {
    uint64_t nOffset = 0;
    // The offset comes from the file's own headers, so it is checked before an iterator is formed
    // from it.
    if (!OffsetOf(nRva, nOffset) || nOffset >= m_vecBytes.size()) return false;
    const auto itStart = m_vecBytes.begin() + std::ptrdiff_t(nOffset);
    const auto itEnd = std::find(itStart, m_vecBytes.end(), '\0');
    // Text that runs to the end of the file without a null is refused, not cut short.
    if (itEnd == m_vecBytes.end()) return false;
    strText.assign(itStart, itEnd);
    return true;
  }

  template <class T>
  bool ReadAtRva(uint64_t nRva, T& value) const {
    uint64_t nOffset = 0;
    return OffsetOf(nRva, nOffset) && ReadAt(nOffset, value);
  }

 private:
  std::vector<char> m_vecBytes;
  std::vector<IMAGE_SECTION_HEADER> m_vecSections;
};

// The named exports, then "#N" for each function exported by ordinal N alone.
bool ReadExports(const CPeFile& file, const IMAGE_DATA_DIRECTORY& exports, std::vector<std::string>& vecNames) {
  if (exports.VirtualAddress == 0) return true;  // exports nothing
  IMAGE_EXPORT_DIRECTORY directory;
  if (!file.ReadAtRva(exports.VirtualAddress, directory)) return false;
  // Holds indexes into the function table, not ordinals: the name-ordinal table stores them
  // without directory.Base, so the second loop can compare them with i directly.
  std::set<DWORD> setNamed;
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    DWORD nNameRva = 0;
    WORD nIndex = 0;
    std::string strName;
    // Two parallel tables: entry i of the first is a 4-byte address of the name, entry i of the
    // second the 2-byte index of its function.
    if (!file.ReadAtRva(directory.AddressOfNames + 4ull * i, nNameRva) ||
        !file.ReadAtRva(directory.AddressOfNameOrdinals + 2ull * i, nIndex) || !file.TextAt(nNameRva, strName))
      return false;
    vecNames.push_back(strName);
    setNamed.insert(nIndex);
  }
  for (DWORD i = 0; i < directory.NumberOfFunctions; ++i) {
    DWORD nFunctionRva = 0;
    if (!file.ReadAtRva(directory.AddressOfFunctions + 4ull * i, nFunctionRva)) return false;
    // A zero address marks an unused ordinal within the range. With Base 5, an unnamed function at
    // index 2 is listed as "#7".
    if (nFunctionRva != 0 && setNamed.count(i) == 0) vecNames.push_back("#" + std::to_string(directory.Base + i));
  }
  return true;
}

}  // namespace

void* LoadTestLibrary(const std::string& strPath, std::string& strError) {
  HMODULE hLibrary = ::LoadLibraryA(strPath.c_str());
  if (hLibrary == nullptr) strError = strPath + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
  return reinterpret_cast<void*>(hLibrary);
}

void* FindTestFunction(void* hLibrary, const char* szName) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
}

// Names are appended to vecNames, which is not cleared first, and after a failure it may hold
// those read so far. strError is written only on failure.
bool ExportedNames(const std::string& strPath, std::vector<std::string>& vecNames, std::string& strError) {
  std::ifstream in(strPath, std::ios::binary);
  if (!in) {
    strError = strPath + ": cannot be read";
    return false;
  }
  CPeFile file{std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  IMAGE_DATA_DIRECTORY exports{};
  if (!file.ReadHeaders(exports) || !ReadExports(file, exports, vecNames)) {
    strError = strPath + ": not a 64-bit PE file with a readable export directory";
    return false;
  }
  return true;
}

// The build names its folders with forward slashes; Windows wants backslashes.
std::string BuildFolder(const char* pszFolder) {
  std::string strFolder(pszFolder);
  for (char& c : strFolder) {
    if (c == '/') c = '\\';
  }
  // A drive colon as the second character marks a full path: "C:/out/dlls" becomes "C:\out\dlls\".
  // Other folders are joined straight onto GetExecutableFolder(), with no separator put between.
  const bool bAbsolute = strFolder.size() > 1 && strFolder[1] == ':';
  return (bAbsolute ? strFolder : GetExecutableFolder() + strFolder) + "\\";
}

}  // namespace qal::test
