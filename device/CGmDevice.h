// CGmDevice: one smart key reached through the vendor SKF library of its
// manufacturer.
//
// The object chooses the library from the manufacturer (device/LibraryChoice.h:
// a [manufacturers] mapping, else "HSIC" and any other text: SKF_APP;
// "SMartKey": SmartCTCAPIHID; "Feitian Technologies Co., Ltd.":
// MRVCACsp11_3000GM; compared without regard to ASCII letter case), or is
// given one configured library,
// binds the library's functions, and owns the three nested SKF handles of one
// key: the device (level 0), an application on it (level 1) and a container
// in the application (level 2). The destructor closes the open levels in the
// order 2, 1, 0 on every path, also while an exception passes. The library
// itself is never unloaded.
//
// Every status is a GM/T 0016 result (0 for success): the library's own code,
// passed on unchanged, or SAR_FAIL / QAL_NO_MATCHING_DEVICE from this layer
// (see each operation). Nothing here writes a log, and the PIN never appears
// in any text that the object produces.
//
// Not thread-safe: an object belongs to one key operation on one thread.
#pragma once

#include <string>
#include <vector>

#include "device/SkfApi.h"
#include "device/SkfFunctionTable.h"

namespace qal {

class CDeviceEnv;
struct CLibrarySlot;

// The three levels of a key, each opened inside the one above: the device,
// an application on it, a container in the application.
enum class ELevel { kDevice, kApplication, kContainer };

class CGmDevice {
 public:
  // The device object for a manufacturer in env: its settings choose the
  // library file, a file that is not absolute is looked up in its library
  // folder, its loader loads it. Loads nothing yet. env must outlive the object.
  CGmDevice(const std::string& strManufac, CDeviceEnv& env);

  // The device object over one configured library of env, whatever
  // manufacturer its devices report ("usbkey" asks every library this way).
  CGmDevice(const CLibrarySlot& library, CDeviceEnv& env);

  CGmDevice(const CGmDevice&) = delete;
  CGmDevice& operator=(const CGmDevice&) = delete;

  // Closes the container, the application and the device, those that are open.
  virtual ~CGmDevice();

  // Loads the library (or finds it loaded) and resolves its functions. True
  // when every function but the optional SKF_PrvKeyDecrypt, SKF_CloseHandle
  // and SKF_GetPINInfo was found. On false BindError() says why; entries
  // resolved before a missing function stay set. May be called again. A
  // complete binding is kept in the environment, and every later binding of
  // the same file there (by this object or another) takes it from there; an
  // incomplete one is tried anew.
  [[nodiscard]] bool BindLibrary();

  // Why the last BindLibrary failed: the loader's text or the missing
  // function's name. Empty after a successful binding.
  const std::string& BindError() const { return m_strBindError; }

  // The full path that BindLibrary loads.
  std::string LibraryPath() const;

  // Opens a level by name, after closing only that same level: kDevice
  // connects the device, kApplication opens an application on the device,
  // kContainer a container in the application. Returns the library's result;
  // SAR_FAIL (nothing changed) for any other value. Needs a bound library and
  // the level above open.
  [[nodiscard]] ULONG OpenLevel(ELevel eLevel, std::string strName);

  // Closes a level if it is open; a closed or unknown level calls nothing.
  // The library's result is ignored. Always returns 0.
  ULONG CloseLevel(ELevel eLevel);

  // Stores the user PIN / the signer ID: at most the first 49 bytes, silently
  // cut. The PIN starts as the configured default PIN, the signer ID as
  // "1234567812345678".
  void SetPin(const std::string& strPin);
  void SetUserId(const std::string& strUserId);

  // Presents the stored user PIN to the open application. Returns the
  // library's result unchanged; ulRetryCount holds what the library wrote.
  [[nodiscard]] ULONG VerifyPin(ULONG& ulRetryCount);

  // Reads the signing (bSign) or encryption certificate of the open container
  // as base64 text into strCert. Returns 0, or the library's code with strCert
  // unchanged.
  [[nodiscard]] ULONG ExportCert(std::string& strCert, bool bSign);

  // The same certificate as its bytes (DER).
  [[nodiscard]] ULONG ReadCertificate(std::string& strDer, bool bSign);

  // The user PIN's retry counts of the open application, without a PIN
  // attempt. SAR_NOTSUPPORTYETERR (calling nothing) when the library has no
  // SKF_GetPINInfo; else the library's result.
  [[nodiscard]] ULONG GetPinRetries(ULONG& ulMaxRetries, ULONG& ulRetriesLeft);

  // Loads the library (as BindLibrary does) and lists the functions of
  // kRequiredSkfFunctions and kOptionalSkfFunctions it lacks. False, with
  // BindError() saying why, when it cannot be loaded. Binds nothing.
  [[nodiscard]] bool FindMissingFunctions(std::vector<std::string>& vecRequired,
                                          std::vector<std::string>& vecOptional);

  // Verifies the stored PIN, hashes the data with SM3 under the signer ID and
  // the container's signing public key, signs the digest and writes the
  // signature's fixed 70-byte form as base64 text (96 characters) into
  // strSignature. Needs all three levels open. Returns 0, or the first
  // library failure with strSignature unchanged; ulRetryCount holds what the
  // PIN check wrote. A refused PIN stops before any other call.
  //
  // The signature is checked (SM2, through OpenSSL) against the exported key
  // over the standard digest SM3(Z || data) before it is returned. When it
  // fails the check, the library is asked once more to sign that digest,
  // computed here; if that signature fails too, SAR_FAIL. The hash handle is
  // closed with SKF_CloseHandle on every path, when the library has it.
  [[nodiscard]] ULONG SignData(const BYTE* pbData, ULONG ulDataLen, std::string& strSignature,
                               ULONG& ulRetryCount);

  // The signing public key of the open container (SKF_ExportPublicKey, no PIN).
  [[nodiscard]] ULONG ExportSigningKey(ECCPUBLICKEYBLOB& key);

  // Whether the library's digest of a sample text under the signer ID and
  // the container's signing key is the standard SM3(Z || data): bStandard.
  // Needs the device and the container open; no PIN. Returns the library's
  // code, or SAR_FAIL when the standard digest cannot be made here.
  [[nodiscard]] ULONG CheckLibraryDigest(bool& bStandard);

  // Appends the names that the library lists at a level: kDevice the present
  // devices, kApplication the applications of the open device, kContainer
  // the containers of the open application. Returns the library's result
  // (names are appended whatever it is); SAR_FAIL for any other value,
  // calling nothing.
  [[nodiscard]] ULONG EnumNames(ELevel eKind, std::vector<std::string>& vecNames);

  // Binds the library and appends the device record of every present device
  // that connects and reports it. Returns 0; SAR_FAIL when the library cannot
  // be bound; the code of SKF_EnumDev when listing fails. The last device
  // that connected stays connected until the object ends.
  [[nodiscard]] ULONG ListDevices(std::vector<Struct_DEVINFO>& vecDevices);

  // Binds the library and connects the first present device whose record
  // names this manufacturer and serial number (ASCII letter case ignored).
  // Returns 0 with that device connected (level 0 only);
  // QAL_NO_MATCHING_DEVICE when none matched; SAR_FAIL when the library cannot
  // be bound; the code of SKF_EnumDev when listing fails. Devices that fail to
  // connect or to report their record are skipped.
  [[nodiscard]] ULONG ConnectBySerial(const std::string& strManufac, const std::string& strSerial);

 private:
  static constexpr size_t kTextBufferSize = 50;  // PIN and signer ID: 49 bytes and a NUL

  template <typename Visit>
  ULONG WalkDevices(Visit visit);
  // The library's digest of the data under the signer ID and key.
  ULONG LibraryDigest(ECCPUBLICKEYBLOB& key, const BYTE* pbData, ULONG ulDataLen, BYTE* pbDigest, ULONG& ulDigest);
  // 0 when signature (replaced by a second signature, if need be) verifies.
  ULONG CheckSignature(const ECCPUBLICKEYBLOB& key, const BYTE* pbData, ULONG ulDataLen,
                       ECCSIGNATUREBLOB& signature);
  // Loads the library at strPath and resolves every entry in binding order.
  bool ResolveAll(const std::string& strPath);
  template <typename Pfn>
  bool Resolve(void* hLibrary, const char* szName, Pfn& pfnEntry);

  CSkfFunctionTable m_fn;
  DEVHANDLE m_hDev = nullptr;
  HAPPLICATION m_hApp = nullptr;
  HCONTAINER m_hCon = nullptr;
  CDeviceEnv* m_pEnv;
  std::string m_strLibFile;
  char m_szPin[kTextBufferSize] = {};
  char m_szUserId[kTextBufferSize] = {};
  std::string m_strBindError;
};

}  // namespace qal
