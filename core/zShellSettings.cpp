/*
 * Keeps the one settings record of the process, reports the program's own folders to the platform
 * layer and sets the log encoding from a text. GuardOwnFolders reads the folders from that record,
 * so they must be stored there before it runs.
 */
#include "core/zShellSettings.h"

#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

TShellSettings& ShellSettings() {
  static TShellSettings settings;
  return settings;
}

void GuardOwnFolders() {
  const TShellSettings& s = ShellSettings();
  std::vector<std::string> hostFolders;
  for (const String* f : {&s.ProgramFolder, &s.QuarantineBaseFolder, &s.TempFolder}) {
    // A folder not made yet: the part that is there, and the names of the rest as they will be
    // made.
    String path = Trim(*f);
    while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    std::string rest;
    // Climbs to the nearest existing parent: if "C:\A\B\C" exists only up to "C:\A\B", rest
    // becomes "/C" and is added to the host path of "C:\A\B".
    for (;;) {
      platform::ResolvedPath rp;
      if (platform::ResolveHostPath(path, rp) == 0 && rp.exists) {
        std::string host = rp.logical.empty() ? rp.host : rp.logical;
        host = (host == "/" && !rest.empty() ? std::string() : host) + rest;
        if (host.size() > 1) hostFolders.push_back(std::move(host));  // never the whole computer
        break;
      }
      const size_t k = path.find_last_of(u"\\/");
      // In "C:\Temp" the last separator is at 2, so the climb stops there and a missing folder
      // directly below a drive is left out.
      if (k == String::npos || k < 3) break;
      rest = "/" + platform::StringToHostName(path.substr(k + 1)) + rest;
      path.resize(k);
    }
  }
  platform::SetOwnFolders(std::move(hostFolders));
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
