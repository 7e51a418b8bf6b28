#include "http/COriginList.h"

#include "base/TextCompare.h"

namespace qal {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

bool Matches(const COrigin& entry, const COrigin& origin) {
  return entry.strScheme == origin.strScheme && entry.strHost == origin.strHost &&
         (entry.nPort == COrigin::kAnyPort || entry.nPort == origin.nPort);
}

}  // namespace

COriginList COriginList::Default() {
  return Parse(
      "http://127.0.0.1:* http://localhost:* http://[::1]:* "
      "https://127.0.0.1:* https://localhost:* https://[::1]:*");
}

COriginList COriginList::Parse(std::string_view text, std::vector<std::string>* pvecSkipped) {
  COriginList list;
  size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view entry = text.substr(i, end - i);
    i = end;
    if (entry == "*") {
      list.m_bAnyPage = true;
    } else if (EqualsIgnoreCase(entry, "null")) {
      list.m_bNullOrigin = true;
    } else if (std::optional<COrigin> origin = ParseOrigin(entry, true)) {
      list.m_vecOrigins.push_back(std::move(*origin));
    } else if (pvecSkipped != nullptr) {
      pvecSkipped->emplace_back(entry);
    }
  }
  return list;
}

bool COriginList::Allows(const std::optional<std::string>& origin) const {
  if (m_bAnyPage) return true;
  if (!origin) return false;
  if (EqualsIgnoreCase(*origin, "null")) return m_bNullOrigin;
  const std::optional<COrigin> parsed = ParseOrigin(*origin);
  if (!parsed) return false;
  for (const COrigin& entry : m_vecOrigins) {
    if (Matches(entry, *parsed)) return true;
  }
  return false;
}

}  // namespace qal
