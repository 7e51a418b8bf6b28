// The GM/T 0016 smart-token interface ("SKF") as far as this system uses it:
// base types, handles, the device-information record, the ECC blobs, the
// result codes and the signatures of the functions that the device layer
// resolves from a vendor library (listed in SkfFunctionList.h).
//
// Written from the published standard. Vendor libraries on Windows use the
// standard-call convention; SKF_API gives that on a Windows build and the
// platform default everywhere else. The base types are the ones <windows.h>
// gives the same names, so a file may include both.
#pragma once

#include <cstddef>

#include "device/SkfFunctionList.h"
#include "platform/NativeAbi.h"

#define SKF_API QAL_NATIVE_API

// The names below are the standard's own spelling, kept as it writes them.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef qal::NativeUlong ULONG;  // 32 bits
typedef char* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#pragma pack(push, 1)

struct VERSION {
  BYTE major;
  BYTE minor;
};

// Device information record: 294 bytes, 1-byte packing. The four texts are
// NUL-terminated within their width, or fill it.
struct Struct_DEVINFO {
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  ULONG AlgSymCap;
  ULONG AlgAsymCap;
  ULONG AlgHashCap;
  ULONG DevAuthAlgId;
  ULONG TotalSpace;
  ULONG FreeSpace;
  ULONG MaxECCBufferSize;
  ULONG MaxBufferSize;
  BYTE Reserved[64];
};
typedef Struct_DEVINFO DEVINFO;

constexpr size_t ECC_MAX_XCOORDINATE_BITS_LEN = 512;
constexpr size_t ECC_MAX_YCOORDINATE_BITS_LEN = 512;
constexpr size_t ECC_MAX_MODULUS_BITS_LEN = 512;

// ECC public key: bit length, then X and Y right-aligned in 64 bytes each. 132 bytes.
struct Struct_ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
};
typedef Struct_ECCPUBLICKEYBLOB ECCPUBLICKEYBLOB;

// ECC signature: r and s, each right-aligned in 64 bytes. 128 bytes.
struct Struct_ECCSIGNATUREBLOB {
  BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
};
typedef Struct_ECCSIGNATUREBLOB ECCSIGNATUREBLOB;

// ECC ciphertext: the point C1, the hash C3, then CipherLen bytes of C2.
struct Struct_ECCCIPHERBLOB {
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE HASH[32];
  ULONG CipherLen;
  BYTE Cipher[1];
};
typedef Struct_ECCCIPHERBLOB ECCCIPHERBLOB;

constexpr size_t MAX_IV_LEN = 32;
struct Struct_BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
};
typedef Struct_BLOCKCIPHERPARAM BLOCKCIPHERPARAM;

#pragma pack(pop)

static_assert(sizeof(Struct_DEVINFO) == 294, "DEVINFO is 294 packed bytes");
static_assert(offsetof(Struct_DEVINFO, Manufacturer) == 2);
static_assert(offsetof(Struct_DEVINFO, Issuer) == 66);
static_assert(offsetof(Struct_DEVINFO, Label) == 130);
static_assert(offsetof(Struct_DEVINFO, SerialNumber) == 162);
static_assert(sizeof(Struct_ECCPUBLICKEYBLOB) == 132, "ECC public-key blob is 132 bytes");
static_assert(sizeof(Struct_ECCSIGNATUREBLOB) == 128, "ECC signature blob is 128 bytes");

// Algorithm identifiers.
constexpr ULONG SGD_SM1_ECB = 0x00000101;
constexpr ULONG SGD_SMS4_ECB = 0x00000401;
constexpr ULONG SGD_SM2_1 = 0x00020100;  // SM2 signature
constexpr ULONG SGD_SM2_3 = 0x00020400;  // SM2 encryption
constexpr ULONG SGD_SM3 = 0x00000001;

// PIN types.
constexpr ULONG ADMIN_TYPE = 0;
constexpr ULONG USER_TYPE = 1;

// Result codes.
constexpr ULONG SAR_OK = 0x00000000;
constexpr ULONG SAR_FAIL = 0x0A000001;
constexpr ULONG SAR_UNKNOWNERR = 0x0A000002;
constexpr ULONG SAR_NOTSUPPORTYETERR = 0x0A000003;
constexpr ULONG SAR_FILEERR = 0x0A000004;
constexpr ULONG SAR_INVALIDHANDLEERR = 0x0A000005;
constexpr ULONG SAR_INVALIDPARAMERR = 0x0A000006;
constexpr ULONG SAR_READFILEERR = 0x0A000007;
constexpr ULONG SAR_WRITEFILEERR = 0x0A000008;
constexpr ULONG SAR_NAMELENERR = 0x0A000009;
constexpr ULONG SAR_KEYUSAGEERR = 0x0A00000A;
constexpr ULONG SAR_MODULUSLENERR = 0x0A00000B;
constexpr ULONG SAR_NOTINITIALIZEERR = 0x0A00000C;
constexpr ULONG SAR_OBJERR = 0x0A00000D;
constexpr ULONG SAR_MEMORYERR = 0x0A00000E;
constexpr ULONG SAR_TIMEOUTERR = 0x0A00000F;
constexpr ULONG SAR_INDATALENERR = 0x0A000010;
constexpr ULONG SAR_INDATAERR = 0x0A000011;
constexpr ULONG SAR_GENRANDERR = 0x0A000012;
constexpr ULONG SAR_HASHOBJERR = 0x0A000013;
constexpr ULONG SAR_HASHERR = 0x0A000014;
constexpr ULONG SAR_GENRSAKEYERR = 0x0A000015;
constexpr ULONG SAR_RSAMODULUSLENERR = 0x0A000016;
constexpr ULONG SAR_CSPIMPRTPUBKEYERR = 0x0A000017;
constexpr ULONG SAR_RSAENCERR = 0x0A000018;
constexpr ULONG SAR_RSADECERR = 0x0A000019;
constexpr ULONG SAR_HASHNOTEQUALERR = 0x0A00001A;
constexpr ULONG SAR_KEYNOTFOUNTERR = 0x0A00001B;
constexpr ULONG SAR_CERTNOTFOUNTERR = 0x0A00001C;
constexpr ULONG SAR_NOTEXPORTERR = 0x0A00001D;
constexpr ULONG SAR_DECRYPTPADERR = 0x0A00001E;
constexpr ULONG SAR_MACLENERR = 0x0A00001F;
constexpr ULONG SAR_BUFFER_TOO_SMALL = 0x0A000020;
constexpr ULONG SAR_KEYINFOTYPEERR = 0x0A000021;
constexpr ULONG SAR_NOT_EVENTERR = 0x0A000022;
constexpr ULONG SAR_DEVICE_REMOVED = 0x0A000023;
constexpr ULONG SAR_PIN_INCORRECT = 0x0A000024;
constexpr ULONG SAR_PIN_LOCKED = 0x0A000025;
constexpr ULONG SAR_PIN_INVALID = 0x0A000026;
constexpr ULONG SAR_PIN_LEN_RANGE = 0x0A000027;
constexpr ULONG SAR_USER_ALREADY_LOGGED_IN = 0x0A000028;
constexpr ULONG SAR_USER_PIN_NOT_INITIALIZED = 0x0A000029;
constexpr ULONG SAR_USER_TYPE_INVALID = 0x0A00002A;
constexpr ULONG SAR_APPLICATION_NAME_INVALID = 0x0A00002B;
constexpr ULONG SAR_APPLICATION_EXISTS = 0x0A00002C;
constexpr ULONG SAR_USER_NOT_LOGGED_IN = 0x0A00002D;
constexpr ULONG SAR_APPLICATION_NOT_EXISTS = 0x0A00002E;
constexpr ULONG SAR_FILE_ALREADY_EXIST = 0x0A00002F;
constexpr ULONG SAR_NO_ROOM = 0x0A000030;
constexpr ULONG SAR_FILE_NOT_EXIST = 0x0A000031;
constexpr ULONG SAR_REACH_MAX_CONTAINER_COUNT = 0x0A000032;

// The device layer's own code: no present key matches manufacturer and serial number.
constexpr ULONG QAL_NO_MATCHING_DEVICE = 0x0B000001;
// The service's own codes for a library in a worker process: a call that did
// not return within the time-out (the worker was ended), and a worker that
// ended during the command (or ends too often to be started again yet).
constexpr ULONG QAL_LIBRARY_TIMEOUT = 0x0B000002;
constexpr ULONG QAL_LIBRARY_ENDED = 0x0B000003;
// A library's listing of keys, never a reply: the library could not be
// loaded or bound, so it lists nothing.
constexpr ULONG QAL_LIBRARY_NOT_BOUND = 0x0B000004;

// The function-pointer types of the functions that the device layer
// resolves, one PFN_<name> per entry of the list.
#define QAL_SKF_POINTER_TYPE(returns, name, params, args) typedef returns(SKF_API* PFN_##name) params;
QAL_SKF_FUNCTIONS(QAL_SKF_POINTER_TYPE)
#undef QAL_SKF_POINTER_TYPE

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
