// UTF-8 and UTF-16 through MultiByteToWideChar and WideCharToMultiByte; error
// texts through FormatMessageW; command lines quoted for CreateProcessW.
#include "platform/win32/Win32Text.h"

#include <windows.h>

namespace qal {

std::wstring WideFromUtf8(const std::string& strUtf8) {
  if (strUtf8.empty()) return std::wstring();
  const int nLength = ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), int(strUtf8.size()), nullptr, 0);
  std::wstring strWide(size_t(nLength > 0 ? nLength : 0), L'\0');
  if (nLength > 0) ::MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), int(strUtf8.size()), strWide.data(), nLength);
  return strWide;
}

std::string Utf8FromWide(const std::wstring& strWide) {
  if (strWide.empty()) return std::string();
  const int nLength =
      ::WideCharToMultiByte(CP_UTF8, 0, strWide.data(), int(strWide.size()), nullptr, 0, nullptr, nullptr);
  std::string strUtf8(size_t(nLength > 0 ? nLength : 0), '\0');
  if (nLength > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, strWide.data(), int(strWide.size()), strUtf8.data(), nLength, nullptr, nullptr);
  return strUtf8;
}

std::string SystemErrorText(unsigned long dwError) {
  wchar_t* pMessage = nullptr;
  const DWORD dwLength =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, dwError, 0, reinterpret_cast<wchar_t*>(&pMessage), 0, nullptr);
  std::wstring strMessage = dwLength > 0 && pMessage ? std::wstring(pMessage, dwLength) : std::wstring();
  if (pMessage) ::LocalFree(pMessage);
  while (!strMessage.empty() && (strMessage.back() == L'\r' || strMessage.back() == L'\n' || strMessage.back() == L' '))
    strMessage.pop_back();
  std::string strText = Utf8FromWide(strMessage);
  if (!strText.empty()) strText += " ";
  return strText + "(error " + std::to_string(dwError) + ")";
}

namespace {

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads
// it back unchanged: backslashes count only before a quote.
void AppendQuoted(std::wstring& strLine, const std::wstring& strArg) {
  if (!strArg.empty() && strArg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    strLine += strArg;
    return;
  }
  strLine += L'"';
  size_t nSlashes = 0;
  for (const wchar_t ch : strArg) {
    if (ch == L'\\') {
      ++nSlashes;
      continue;
    }
    strLine.append(ch == L'"' ? nSlashes * 2 + 1 : nSlashes, L'\\');
    nSlashes = 0;
    strLine += ch;
  }
  strLine.append(nSlashes * 2, L'\\');
  strLine += L'"';
}

}  // namespace

std::wstring CommandLineOf(const std::string& strExe, const std::vector<std::string>& vecArgs) {
  std::wstring strLine;
  AppendQuoted(strLine, WideFromUtf8(strExe));
  for (const std::string& strArg : vecArgs) {
    strLine += L' ';
    AppendQuoted(strLine, WideFromUtf8(strArg));
  }
  return strLine;
}

}  // namespace qal
