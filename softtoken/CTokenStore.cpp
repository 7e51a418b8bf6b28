#include "softtoken/CTokenStore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "base/HexDigits.h"
#include "softtoken/CTokenCodec.h"
#include "softtoken/IStoreFolder.h"

namespace qal {

namespace {

constexpr char kTokenSuffix[] = ".token";
constexpr char kLockSuffix[] = ".lock";
constexpr char kTempSuffix[] = ".token.tmp";

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file name of a serial with another suffix in place of ".token".
std::string FileFor(const std::string& strSerial, const char* szSuffix) {
  std::string name = CTokenStore::FileNameFor(strSerial);
  name.resize(name.size() - (sizeof kTokenSuffix - 1));
  return name + szSuffix;
}

std::string NoSuchToken(const std::string& strSerial) {
  return "no token with serial number \"" + strSerial + "\"";
}

}  // namespace

// The sorted names of the token files, kept for one version of the folder.
// Every token created, replaced or removed is a name created, renamed over or
// removed in the folder, which gives the folder new times, so the same
// version means the same names. As with files, a folder modified less than
// two seconds before it was looked at is listed anew, so that two changes
// within one tick of a coarse clock cannot share a version: the time is taken
// before the folder's version is read, so any later change of an entry
// stamps the folder with a modification time after the kept one.
class CTokenStore::CListingCache {
 public:
  std::vector<std::string> Names(IStoreFolder& folder) {
    const int64_t nNow = NowNs();
    CFileVersion version;
    const bool bKnown = folder.FolderVersion(version);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (bKnown && m_bValid && m_version == version) return m_vecNames;
    }
    std::vector<std::string> names = folder.List(kTokenSuffix);
    std::sort(names.begin(), names.end());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bValid = bKnown && nNow - version.m_nModifiedNs >= kSettledNs;
    if (m_bValid) {
      m_version = version;
      m_vecNames = names;
    }
    return names;
  }

 private:
  static constexpr int64_t kSettledNs = 2000000000;
  std::mutex m_mutex;
  bool m_bValid = false;
  CFileVersion m_version;
  std::vector<std::string> m_vecNames;
};

// Decoded token files by path, each valid for one version of the file. A
// change is always a new file put in place of the old one, so it is always a
// new version; the version is read from the open file, so the record always
// belongs to the bytes that file would give. A file whose modification time
// is less than two seconds old is not cached: a change written in place (by
// hand) within one tick of the file system's clock could otherwise keep the
// same version.
class CTokenStore::CDecodeCache {
 public:
  bool Find(const std::string& strPath, const CFileVersion& version, std::shared_ptr<const CTokenRecord>& pToken) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(strPath);
    if (it == m_map.end() || !(it->second.m_version == version)) return false;
    pToken = it->second.m_pToken;
    return true;
  }
  void Store(const std::string& strPath, const CFileVersion& version, std::shared_ptr<const CTokenRecord> pToken) {
    const int64_t nNow = NowNs() / 1000000000;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nNow - version.m_nModifiedNs / 1000000000 < 2) {
      m_map.erase(strPath);
      return;
    }
    if (m_map.size() >= kMaxEntries) m_map.clear();
    m_map[strPath] = {version, std::move(pToken)};
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct CEntry {
    CFileVersion m_version;
    std::shared_ptr<const CTokenRecord> m_pToken;  // never changed once made, so shared without copies
  };
  std::mutex m_mutex;
  std::map<std::string, CEntry> m_map;
};

CTokenStore::CTokenStore(std::string strDir)
    : m_pFolder(OpenStoreFolder(strDir.empty() ? std::string(".") : std::move(strDir))),
      m_pDecoded(std::make_shared<CDecodeCache>()),
      m_pListing(std::make_shared<CListingCache>()) {}

CTokenStore::CTokenStore(std::shared_ptr<IStoreFolder> pFolder)
    : m_pFolder(std::move(pFolder)),
      m_pDecoded(std::make_shared<CDecodeCache>()),
      m_pListing(std::make_shared<CListingCache>()) {}

const std::string& CTokenStore::Dir() const { return m_pFolder->Path(); }

std::string CTokenStore::FileNameFor(const std::string& strSerial) {
  std::string out;
  for (unsigned char c : strSerial) {
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(char(c));
    } else if (c == '_' || c == '-') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      AppendHexByte(out, c);
    }
  }
  return out + kTokenSuffix;
}

const char* CTokenStore::StatusText(EStoreStatus status) {
  switch (status) {
    case EStoreStatus::kOk: return "ok";
    case EStoreStatus::kNotFound: return "no such token";
    case EStoreStatus::kCorrupt: return "token file is corrupt";
    case EStoreStatus::kExists: return "a token with this serial number exists";
    case EStoreStatus::kIoError: return "token store input/output error";
  }
  return "unknown";
}

EStoreStatus CTokenStore::ReadFile(const std::string& strFile, const std::string* pExpectedSerial,
                                   std::shared_ptr<const CTokenRecord>& pToken, std::string& strError,
                                   bool bOpen) const {
  const std::string strPath = Dir() + "/" + strFile;
  bool bCached = false;
  if (!bOpen) {
    // The version of the file now at that name, by its name: when a decoded
    // copy belongs to it, the file need not be opened.
    CFileVersion version;
    if (m_pFolder->StatFile(strFile, version) == EFileStatus::kOk) bCached = m_pDecoded->Find(strPath, version, pToken);
  }
  auto fnKnown = [&](const CFileVersion& version) { return bCached = m_pDecoded->Find(strPath, version, pToken); };
  CFileVersion version;
  std::string text;
  EFileStatus status = bCached ? EFileStatus::kOk : m_pFolder->ReadFile(strFile, fnKnown, version, text, strError);
  if (status == EFileStatus::kNotFound) {
    strError = pExpectedSerial ? NoSuchToken(*pExpectedSerial) : "no token file " + strPath;
    return EStoreStatus::kNotFound;
  }
  if (status != EFileStatus::kOk) return EStoreStatus::kIoError;
  if (!bCached) {
    std::string reason;
    auto pDecoded = std::make_shared<CTokenRecord>();
    if (!CTokenCodec::Decode(text, *pDecoded, reason)) {
      strError = "token file " + strPath + " is corrupt: " + reason;
      return EStoreStatus::kCorrupt;
    }
    pToken = std::move(pDecoded);
    m_pDecoded->Store(strPath, version, pToken);
  }
  if (pExpectedSerial && pToken->m_strSerial != *pExpectedSerial) {
    strError = "token file " + strPath + " holds another serial number";
    return EStoreStatus::kCorrupt;
  }
  return EStoreStatus::kOk;
}

EStoreStatus CTokenStore::Read(const std::string& strSerial, CTokenRecord& token, std::string& strError) const {
  std::shared_ptr<const CTokenRecord> pToken;
  EStoreStatus status = ReadShared(strSerial, pToken, strError);
  if (status == EStoreStatus::kOk) token = *pToken;
  return status;
}

EStoreStatus CTokenStore::ReadShared(const std::string& strSerial, std::shared_ptr<const CTokenRecord>& pToken,
                                     std::string& strError) const {
  return ReadFile(FileNameFor(strSerial), &strSerial, pToken, strError, false);
}

EStoreStatus CTokenStore::CheckFolder(std::string& strError) const {
  switch (m_pFolder->CheckFolder(strError)) {
    case EFileStatus::kOk: return EStoreStatus::kOk;
    case EFileStatus::kNotFound: return EStoreStatus::kNotFound;
    case EFileStatus::kIoError: break;
  }
  return EStoreStatus::kIoError;
}

std::vector<CStoreEntry> CTokenStore::List() const {
  std::vector<CStoreEntry> entries;
  for (CSharedStoreEntry& shared : ListShared()) {
    CStoreEntry entry;
    entry.m_strFile = std::move(shared.m_strFile);
    entry.m_status = shared.m_status;
    entry.m_strError = std::move(shared.m_strError);
    if (shared.m_pToken) entry.m_token = *shared.m_pToken;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CSharedStoreEntry> CTokenStore::ListShared() const {
  std::vector<CSharedStoreEntry> entries;
  std::string strError;
  if (CheckFolder(strError) == EStoreStatus::kIoError) {
    // A folder that cannot be trusted is one entry that says why, and no token.
    CSharedStoreEntry entry;
    entry.m_strFile = m_pFolder->Path();
    entry.m_status = EStoreStatus::kIoError;
    entry.m_strError = strError;
    entries.push_back(std::move(entry));
    return entries;
  }
  for (std::string& strFile : m_pListing->Names(*m_pFolder)) {
    CSharedStoreEntry entry;
    entry.m_strFile = std::move(strFile);
    entries.push_back(std::move(entry));
  }
  for (auto& entry : entries) {
    entry.m_status = ReadFile(entry.m_strFile, nullptr, entry.m_pToken, entry.m_strError, false);
    if (entry.m_status != EStoreStatus::kOk) {
      entry.m_pToken = nullptr;
    } else if (FileNameFor(entry.m_pToken->m_strSerial) != entry.m_strFile) {
      entry.m_status = EStoreStatus::kCorrupt;
      entry.m_strError = "token file " + entry.m_strFile + " holds another serial number";
      entry.m_pToken = nullptr;
    }
  }
  return entries;
}

EStoreStatus CTokenStore::WriteLocked(const CTokenRecord& token, std::string& strError) {
  EFileStatus status = m_pFolder->ReplaceFile(FileNameFor(token.m_strSerial), FileFor(token.m_strSerial, kTempSuffix),
                                              CTokenCodec::Encode(token), strError);
  return status == EFileStatus::kOk ? EStoreStatus::kOk : EStoreStatus::kIoError;
}

EStoreStatus CTokenStore::Create(const CTokenRecord& token, std::string& strError) {
  if (m_pFolder->MakeFolder(strError) != EFileStatus::kOk) return EStoreStatus::kIoError;
  auto pLock = m_pFolder->Lock(FileFor(token.m_strSerial, kLockSuffix), strError);
  if (!pLock) return EStoreStatus::kIoError;
  if (m_pFolder->Stat(FileNameFor(token.m_strSerial)) == EFileStatus::kOk) {
    strError = "a token with serial number \"" + token.m_strSerial + "\" already exists";
    return EStoreStatus::kExists;
  }
  return WriteLocked(token, strError);
}

bool CTokenStore::Missing(const std::string& strSerial, std::string& strError) const {
  if (m_pFolder->Stat(FileNameFor(strSerial)) != EFileStatus::kNotFound) return false;
  strError = NoSuchToken(strSerial);
  return true;
}

EStoreStatus CTokenStore::Update(const std::string& strSerial, const std::function<bool(CTokenRecord&)>& fnChange,
                                 std::string& strError) {
  if (Missing(strSerial, strError)) return EStoreStatus::kNotFound;  // no lock file for tokens that do not exist
  auto pLock = m_pFolder->Lock(FileFor(strSerial, kLockSuffix), strError);
  if (!pLock) return EStoreStatus::kIoError;
  // Opened and checked under the lock, whatever was seen before it.
  std::shared_ptr<const CTokenRecord> pRead;
  EStoreStatus status = ReadFile(FileNameFor(strSerial), &strSerial, pRead, strError, true);
  if (status != EStoreStatus::kOk) return status;
  CTokenRecord token = *pRead;
  if (!fnChange(token)) return EStoreStatus::kOk;
  token.m_strSerial = strSerial;
  return WriteLocked(token, strError);
}

EStoreStatus CTokenStore::Remove(const std::string& strSerial, std::string& strError) {
  if (Missing(strSerial, strError)) return EStoreStatus::kNotFound;
  auto pLock = m_pFolder->Lock(FileFor(strSerial, kLockSuffix), strError);
  if (!pLock) return EStoreStatus::kIoError;
  switch (m_pFolder->RemoveFile(FileNameFor(strSerial), strError)) {
    case EFileStatus::kOk: return EStoreStatus::kOk;
    case EFileStatus::kNotFound: strError = NoSuchToken(strSerial); return EStoreStatus::kNotFound;
    case EFileStatus::kIoError: break;
  }
  return EStoreStatus::kIoError;
}

}  // namespace qal
