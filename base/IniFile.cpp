#include "base/IniFile.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "base/AsciiCase.h"

namespace qal {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The value of a digit in bases up to 16 (letters in either case); 99 for any other character.
uint32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return 99;
}

std::string MapKey(const std::string& strSection, const std::string& strKey) {
  return AsciiLowered(Trim(strSection)) + '\n' + AsciiLowered(Trim(strKey));
}

}  // namespace

bool CIniFile::Load(const std::string& strPath) {
  m_mapValues.clear();
  m_vecEntries.clear();
  std::ifstream in(strPath, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  Parse(text.str());
  return true;
}

void CIniFile::Parse(const std::string& strText) {
  m_mapValues.clear();
  m_vecEntries.clear();
  std::string section;
  std::istringstream lines(strText);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      section = close == std::string::npos ? t.substr(1) : t.substr(1, close - 1);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    const std::string key = Trim(t.substr(0, eq));
    if (m_mapValues.emplace(MapKey(section, key), value).second) {  // the first one counts
      m_vecEntries.push_back({AsciiLowered(Trim(section)), key, value});
    }
  }
}

bool CIniFile::HasKey(const std::string& strSection, const std::string& strKey) const {
  return m_mapValues.count(MapKey(strSection, strKey)) != 0;
}

std::string CIniFile::GetString(const std::string& strSection, const std::string& strKey,
                                const std::string& strDefault) const {
  auto it = m_mapValues.find(MapKey(strSection, strKey));
  return it == m_mapValues.end() ? strDefault : it->second;
}

uint32_t CIniFile::GetInt(const std::string& strSection, const std::string& strKey, uint32_t nDefault) const {
  auto it = m_mapValues.find(MapKey(strSection, strKey));
  if (it == m_mapValues.end() || it->second.empty()) return nDefault;
  const std::string& v = it->second;
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t base = 10;
  for (const auto& [pszPrefix, prefixBase] : {std::pair{"0x", 16u}, std::pair{"0o", 8u}, std::pair{"0b", 2u}}) {
    if (v.compare(i, 2, pszPrefix) == 0) {
      base = prefixBase;
      i += 2;
      break;
    }
  }
  uint32_t n = 0;
  for (; i < v.size() && DigitValue(v[i]) < base; ++i) n = n * base + DigitValue(v[i]);
  return negative ? 0u - n : n;
}

std::vector<std::pair<std::string, std::string>> CIniFile::Entries(const std::string& strSection) const {
  const std::string wanted = AsciiLowered(Trim(strSection));
  std::vector<std::pair<std::string, std::string>> entries;
  for (const CEntry& entry : m_vecEntries) {
    if (entry.strSection == wanted) entries.emplace_back(entry.strKey, entry.strValue);
  }
  return entries;
}

}  // namespace qal
