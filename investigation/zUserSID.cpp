/*
 * Reads the user SID from an access token in two GetTokenInformation calls, one for the size and
 * one for the data, then formats the binary SID byte by byte; the token handle is closed before
 * the text is returned.
 */
#include "investigation/zUserSID.h"

#include <vector>

#include "platform/WinFile.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

bool SIDToText(const void* ASid, String& AText, win::DWORD& ABufSize) {
  AText.clear();
  if (!ASid || !win::IsValidSid(const_cast<void*>(ASid))) return false;
  const auto* p = static_cast<const uint8_t*>(ASid);
  const uint8_t count = p[1];
  // A SID with 5 sub-authorities needs 56 + 24 * 5 = 176. Windows allows at most 15, which gives
  // 416, so the 512 passed by GetCurrentUserSID is enough.
  const win::DWORD needed = 56 + 24 * win::DWORD(count);
  if (ABufSize < needed) {
    ABufSize = needed;
    return false;
  }
  const uint8_t* auth = p + 2;
  String s = u"S-" + IntToStr(Integer(1)) + u"-";
  if (auth[0] != 0 || auth[1] != 0) {
    static const char16_t kHex[] = u"0123456789abcdef";
    s += u"0x";
    for (int i = 0; i < 6; ++i) {
      s.push_back(kHex[auth[i] >> 4]);
      s.push_back(kHex[auth[i] & 15]);
    }
  } else {
    const uint32_t v = (uint32_t(auth[2]) << 24) | (uint32_t(auth[3]) << 16) |
                       (uint32_t(auth[4]) << 8) | uint32_t(auth[5]);
    s += IntToStr(Int64(v));
  }
  for (uint8_t i = 0; i < count; ++i) s += u"-" + IntToStr(Int64(GetLE32(p + 8 + 4 * size_t(i))));
  AText = s;
  return true;
}

String GetCurrentUserSID() {
  win::HANDLE token = nullptr;
  if (!win::OpenThreadToken(win::GetCurrentThread(), win::TOKEN_QUERY, win::TRUE, &token) &&
      !win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token))
    return String();
  String result;
  win::DWORD needed = 0;
  // With no buffer this call fails by design and only puts the required size into needed.
  win::GetTokenInformation(token, win::TokenUser, nullptr, 0, &needed);
  if (needed > 0 && needed <= 1023) {
    std::vector<uint8_t> buf(needed);
    if (win::GetTokenInformation(token, win::TokenUser, buf.data(), needed, &needed)) {
      // User.Sid points into buf, so the text must be made while buf exists.
      const auto* user = reinterpret_cast<const win::TOKEN_USER*>(buf.data());
      String text;
      win::DWORD size = 512;
      if (SIDToText(user->User.Sid, text, size)) result = UpperCase(Trim(text));
    }
  }
  win::CloseHandle(token);
  return result;
}
