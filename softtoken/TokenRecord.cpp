#include "softtoken/TokenRecord.h"

#include <algorithm>

namespace qal {

namespace {
template <class T, class V>
auto* FindByName(V& vec, const std::string& strName) {
  auto it = std::find_if(vec.begin(), vec.end(), [&](const T& item) { return item.m_strName == strName; });
  return it == vec.end() ? nullptr : &*it;
}
}  // namespace

CContainerRecord* CApplicationRecord::FindContainer(const std::string& strName) {
  return FindByName<CContainerRecord>(m_vecContainers, strName);
}
const CContainerRecord* CApplicationRecord::FindContainer(const std::string& strName) const {
  return FindByName<CContainerRecord>(m_vecContainers, strName);
}
CApplicationRecord* CTokenRecord::FindApplication(const std::string& strName) {
  return FindByName<CApplicationRecord>(m_vecApplications, strName);
}
const CApplicationRecord* CTokenRecord::FindApplication(const std::string& strName) const {
  return FindByName<CApplicationRecord>(m_vecApplications, strName);
}

}  // namespace qal
