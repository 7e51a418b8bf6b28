// The test SKF library: a shared library that exports the SKF functions the
// device layer binds, driven entirely by a script that each test writes
// through the control functions below, and recording every SKF call it gets.
//
// How to use it: load the .so by its file name (the same file that the
// device object loads, so both see one state), resolve the TestSkf_*
// functions with dlsym (tests/fakes/skf/TestSkfLibrary.h does both), call
// TestSkf_Reset, script, run the code under test, read the call log. Each
// built file (see tests/fakes/skf/CMakeLists.txt) has its own state.
//
// Behaviour of the SKF functions (all of them, unless a line below says
// otherwise):
//   1. The call is appended to the log (formats below).
//   2. If TestSkf_ThrowOnNextCall named this function, that mark is cleared
//      and a std::runtime_error is thrown (through the C interface, on purpose:
//      it tests that callers release what they hold while an exception passes).
//      Never mark a close function: destructors call those.
//   3. The scripted result is taken: the oldest one pushed with
//      TestSkf_PushResult, else the one set with TestSkf_SetResult, else 0. A
//      non-zero result is returned at once and nothing is written out, except
//      where noted.
//   4. Otherwise the function does its work below.
// Handles are checked: a handle that this library did not hand out, or that
// was closed, gives SAR_INVALIDHANDLEERR. The library is safe to call from
// several threads (one lock around every call).
//
// Handles appear in the log as D<n> (devices), A<n> (applications), C<n>
// (containers) and H<n> (hashes), numbered from 1 in the order opened since
// the last reset; an unknown handle as "?". Log formats, one text per call:
//   SKF_EnumDev <bPresent> <*pulSize>
//       writes the device names (added devices in order, or the raw list of
//       TestSkf_SetNameList(0, ...)); SAR_BUFFER_TOO_SMALL when it does not fit.
//   SKF_EnumApplication <hDev> <*pulSize>     (default list "moranvel")
//   SKF_EnumContainer <hApp> <*pulSize>       (default list "LAB_USERCERT")
//   SKF_ConnectDev <name>[ -> D<n>]
//       a name that was not added gives SAR_DEVICE_REMOVED; otherwise the
//       device's connect result; " -> D<n>" is appended on success.
//   SKF_OpenApplication <hDev> <name>[ -> A<n>]   any name opens
//   SKF_OpenContainer <hApp> <name>[ -> C<n>]     any name opens
//   SKF_DisConnectDev <hDev>, SKF_CloseApplication <hApp>, SKF_CloseContainer <hCon>
//   SKF_GetDevInfo <hDev>
//       the device's record, or the device's own record result.
//   SKF_VerifyPIN <hApp> <type> <pin>
//       PIN model (TestSkf_SetUserPin): no tries left: SAR_PIN_LOCKED; the
//       right PIN: 0 and the tries refilled; a wrong one: one try fewer and
//       SAR_PIN_INCORRECT (SAR_PIN_LOCKED when none is left). The tries left
//       are written to *pulRetryCount, also with a scripted failure.
//   SKF_ExportCertificate <hCon> <flag> <null|buffer> <*pulCertLen>
//       the certificate of the flag (non-zero: signing); none set:
//       SAR_CERTNOTFOUNTERR. Without a buffer: writes the query length (also
//       with a scripted SAR_BUFFER_TOO_SMALL, which is then returned). With a buffer: when
//       *pulCertLen is below the data length, writes it and returns
//       SAR_BUFFER_TOO_SMALL; else copies the data length of bytes (zero-filled
//       past the certificate) and writes that length. Both lengths default to
//       the certificate's length (TestSkf_SetCertificateLengths).
//   SKF_ExportPublicKey <hCon> <flag> <*pulBlobLen>
//       the public-key blob (TestSkf_SetPublicKey); SAR_BUFFER_TOO_SMALL below 132.
//   SKF_DigestInit <hDev> <alg> <exported|other> <id> <ulIDLen>[ -> H<n>]
//       "exported" when the key passed equals the blob SKF_ExportPublicKey gives.
//   SKF_Digest <hHash> <data as hex> <ulDataLen> <*pulHashLen>
//       writes the 32-byte digest: the scripted one (TestSkf_SetDigest), else
//       SM3(Z || data) with Z from the ID and key that SKF_DigestInit got, or
//       SM3(data) in the mode without Z (TestSkf_SetDigestMode);
//       SAR_BUFFER_TOO_SMALL below 32.
//   SKF_ECCSignData <hCon> <digest as hex> <ulDataLen>
//       writes the scripted signature blob (TestSkf_SetSignature), else a real
//       SM2 signature of the digest by the library's one key pair, whose public
//       half SKF_ExportPublicKey gives; of another digest while wrong
//       signatures are scripted (TestSkf_SetWrongSignatures).
//   SKF_CloseHandle <hHash>       closes a hash handle
//   SKF_GetPINInfo <hApp> <type>  the PIN model's tries: most, left; not the default PIN
//   SKF_ECCVerify, SKF_SetSymmKey, SKF_EncryptInit, SKF_Encrypt,
//   SKF_ExtECCEncrypt, SKF_GenECCKeyPair, SKF_PrvKeyDecrypt: the name only;
//       they return the scripted result and write nothing.
// Hex is upper case. Build variants lack SKF_GenECCKeyPair, SKF_PrvKeyDecrypt,
// or all three optional functions (SKF_PrvKeyDecrypt, SKF_CloseHandle, SKF_GetPINInfo).
#pragma once

#include "device/SkfApi.h"

#if defined(TESTSKF_BUILDING)
#define TESTSKF_EXPORT __attribute__((visibility("default")))
#else
#define TESTSKF_EXPORT
#endif

extern "C" {

// Forgets the whole script, the devices, the open handles and the log; the
// handle numbers restart at 1. PIN "20486197" with 10 tries of 10; no
// certificates; the library's own key pair exported; standard digests (with
// Z) and signatures that verify.
TESTSKF_EXPORT void TestSkf_Reset(void);

// Adds a present device: its name as SKF_EnumDev lists it, the record that
// SKF_GetDevInfo gives, and the results of SKF_ConnectDev and SKF_GetDevInfo
// for it (0: it connects / reports). Devices are listed in the order added.
TESTSKF_EXPORT void TestSkf_AddDevice(const char* szName, const DEVINFO* pInfo, ULONG ulConnectResult,
                                      ULONG ulDevInfoResult);

// Replaces the name list written by SKF_EnumDev (nKind 0), SKF_EnumApplication
// (1) or SKF_EnumContainer (2) with ulLen raw bytes (NULs included, at most
// 4096), e.g. "a\0\0b\0". SKF_ConnectDev still knows only added devices.
TESTSKF_EXPORT void TestSkf_SetNameList(int nKind, const char* pbList, ULONG ulLen);

// The result of every later call of szFunction (e.g. "SKF_Digest").
TESTSKF_EXPORT void TestSkf_SetResult(const char* szFunction, ULONG ulResult);

// A one-time result of szFunction: results pushed are used one per call, in
// order, before the one of TestSkf_SetResult.
TESTSKF_EXPORT void TestSkf_PushResult(const char* szFunction, ULONG ulResult);

// The next call of szFunction throws std::runtime_error (after being logged).
TESTSKF_EXPORT void TestSkf_ThrowOnNextCall(const char* szFunction);

// The user PIN, the tries that a right PIN refills and the tries left now.
TESTSKF_EXPORT void TestSkf_SetUserPin(const char* szPin, ULONG ulMaxRetries, ULONG ulRetriesLeft);

// The tries left now.
TESTSKF_EXPORT ULONG TestSkf_RetriesLeft(void);

// The signing (bSign non-zero) or encryption certificate.
TESTSKF_EXPORT void TestSkf_SetCertificate(BOOL bSign, const BYTE* pbCert, ULONG ulLen);

// The length that SKF_ExportCertificate reports to the size query (no
// buffer) and the length it copies and reports on the call with a buffer;
// TESTSKF_CERT_LENGTH (the default) stands for the certificate's own length.
#define TESTSKF_CERT_LENGTH 0xFFFFFFFFu
TESTSKF_EXPORT void TestSkf_SetCertificateLengths(ULONG ulQueryLen, ULONG ulDataLen);

// The public half of the library's signing key pair (what SKF_ExportPublicKey
// gives after a reset).
TESTSKF_EXPORT void TestSkf_GetSigningKey(ECCPUBLICKEYBLOB* pBlob);

// The blob that SKF_ExportPublicKey gives instead of the signing key's.
TESTSKF_EXPORT void TestSkf_SetPublicKey(const ECCPUBLICKEYBLOB* pBlob);

// The 32 bytes that SKF_Digest writes from now on, whatever it is given.
TESTSKF_EXPORT void TestSkf_SetDigest(const BYTE* pbDigest32);

// How SKF_Digest computes while no digest is scripted.
#define TESTSKF_DIGEST_WITH_Z 0     // SM3(Z || data): the standard (the default)
#define TESTSKF_DIGEST_WITHOUT_Z 1  // SM3(data): key and ID ignored, as some vendor libraries do
TESTSKF_EXPORT void TestSkf_SetDigestMode(int nMode);

// r and s as big-endian values of up to 64 bytes each, placed right-aligned
// in the blob that SKF_ECCSignData writes from now on.
TESTSKF_EXPORT void TestSkf_SetSignature(const BYTE* pbR, ULONG ulRLen, const BYTE* pbS, ULONG ulSLen);

// The next ulCount signatures (TESTSKF_ALWAYS: every later one) are real
// signatures of another digest than the one SKF_ECCSignData is given.
#define TESTSKF_ALWAYS 0xFFFFFFFFu
TESTSKF_EXPORT void TestSkf_SetWrongSignatures(ULONG ulCount);

// The call log: the number of entries, and one entry's text (null past the
// end). The text stays valid until the next call into this library.
TESTSKF_EXPORT ULONG TestSkf_CallCount(void);
TESTSKF_EXPORT const char* TestSkf_CallAt(ULONG ulIndex);

// Empties the call log only.
TESTSKF_EXPORT void TestSkf_ClearCalls(void);

// The device, application and container handles open now.
TESTSKF_EXPORT ULONG TestSkf_OpenHandleCount(void);

// The hash handles open now: from SKF_DigestInit, until SKF_CloseHandle.
TESTSKF_EXPORT ULONG TestSkf_OpenHashCount(void);

}  // extern "C"
