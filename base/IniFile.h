// A read-only INI settings file, read the way the service's config.ini is read.
//
// Load() reads the whole file once; a missing or unreadable file is the same
// as an empty one, so every lookup then gives its default. Section and key
// names are matched without regard to ASCII letter case; blanks around names
// and values are dropped; lines starting with ';' or '#' are comments. When a
// key stands twice in a section, the first one counts. An object is not
// changed after Load(), so it may be read from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qal {

class CIniFile {
 public:
  CIniFile() = default;

  // Reads the file at strPath. Returns false when it could not be opened (the
  // object is then empty); a file that opens always loads.
  bool Load(const std::string& strPath);

  // Parses INI text directly (what Load() does with the file's bytes).
  void Parse(const std::string& strText);

  // True when strKey stands in strSection (with any value, the empty one included).
  bool HasKey(const std::string& strSection, const std::string& strKey) const;

  // The value of strKey in strSection, or strDefault when the section or the key is missing.
  std::string GetString(const std::string& strSection, const std::string& strKey,
                        const std::string& strDefault) const;

  // The value read as an integer: an optional sign, an optional base prefix
  // ("0x" hexadecimal, "0o" octal, "0b" binary, in lower case; decimal
  // without one), then digits up to the first character that is not one,
  // wrapping like a 32-bit unsigned value; a value without digits gives 0; a
  // missing key or an empty value gives nDefault. This is how Windows reads
  // integers from INI files (GetPrivateProfileIntA), so config.ini means the
  // same on both systems.
  uint32_t GetInt(const std::string& strSection, const std::string& strKey, uint32_t nDefault) const;

  // The keys of strSection with their values, in the order they stand in the
  // file, each spelled as written (blanks around it dropped, blanks and dots
  // inside kept: "ACME Smart Keys Co."). A key that stands twice is listed
  // once, with the first value. Empty when the section is missing.
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& strSection) const;

 private:
  struct CEntry {
    std::string strSection;  // lower case
    std::string strKey;      // as written
    std::string strValue;
  };

  std::map<std::string, std::string> m_mapValues;  // "section\nkey" in lower case -> value
  std::vector<CEntry> m_vecEntries;                 // every first key, in file order
};

}  // namespace qal
