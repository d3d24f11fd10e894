#include "core/zShellSettings.h"

#include "rtl/SysUtils.h"

TShellSettings& ShellSettings() {
  static TShellSettings settings;
  return settings;
}

bool ApplyLogEncoding(const String& value) {
  String v = UpperCase(Trim(value));
  TShellSettings& s = ShellSettings();
  if (v == u"ANSI" || v == u"ASCII")
    s.LogEncoding = TLogEncoding::Ansi;
  else if (v == u"UTF8")
    s.LogEncoding = TLogEncoding::Utf8;
  else if (v == u"UNICODE" || v == u"UTF16" || v == u"UTF16LE")
    s.LogEncoding = TLogEncoding::Utf16LE;
  else
    return false;
  return true;
}
