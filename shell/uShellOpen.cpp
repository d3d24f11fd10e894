/*
 * Turns an open request into a URL for the desktop's opener, or refuses it, in most cases with a
 * log line. A target with a scheme is checked against a short list and parsed as an address; one
 * without is resolved to an existing path of the host. The desktop is asked about only after these
 * checks, so a bad target is logged as an error even where no desktop exists. InstallShellOpen
 * settles the desktop question once, and the handler keeps that answer.
 */
#include "shell/uShellOpen.h"

#include "core/ui/zQtText.h"
#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/PathMap.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uShellPlatform.h"

namespace {

// "scheme:" of an address; a drive letter ("C:") is no scheme.
String SchemeOf(const String& AFile) {
  const size_t colon = AFile.find(u':');
  if (colon == String::npos || colon < 2) return String();
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = AFile[i];
    // The first character must be a letter; digits, plus, minus and dot count only after it. "my
    // file:1" fails at the blank and is then handled as a path.
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    if (!ok) return String();
  }
  return LowerCase(AFile.substr(0, colon));
}

bool IsWindowsProgram(const String& AFile) {
  static const char16_t* kExts[] = {u".exe", u".com", u".bat", u".cmd", u".pif", u".scr",
                                    u".msc", u".cpl", u".vbs", u".vbe", u".js",  u".jse",
                                    u".wsf", u".wsh", u".hta", u".msi", u".lnk", u".reg"};
  const String ext = LowerCase(ExtractFileExt(Trim(AFile)));
  for (const char16_t* e : kExts)
    if (ext == e) return true;
  return false;
}

}  // namespace

platform::ShellOpenHandler MakeShellOpenHandler(TDesktopOpener AOpen, bool ADesktop) {
  return [AOpen = std::move(AOpen), ADesktop](const String& verb, const String& file,
                                              const String& parameters, const String&, int) {
    const String v = LowerCase(Trim(verb));
    // An empty verb counts as "open"; another one, such as "print", is refused without a log line.
    if (!v.empty() && v != u"open" && v != u"explore") return false;
    const String target = Trim(file);
    const String scheme = SchemeOf(target);
    if (scheme.empty() && IsWindowsProgram(target)) {
      AddToLog(u"$QVT2105 " + Trim(LogFileName(target) + u" " + parameters), ltPlain);
      return false;
    }
    QUrl url;
    if (!scheme.empty()) {
      // Only addresses of the web and of mail: any other scheme would hand data to whatever
      // program the desktop registered for it.
      if (scheme != u"http" && scheme != u"https" && scheme != u"ftp" && scheme != u"mailto") {
        AddToLog(u"$QVT2108 " + LogFileName(target), ltError);
        return false;
      }
      url = QUrl(QStr(target), QUrl::StrictMode);
      if (!url.isValid()) {
        AddToLog(u"$QVT2108 " + LogFileName(target), ltError);
        return false;
      }
    } else {
      platform::ResolvedPath where;
      if (platform::ResolveHostPath(target, where) != 0 || !where.exists) {
        AddToLog(u"$QVT2108 " + LogFileName(target), ltError);
        return false;
      }
      url = QUrl::fromLocalFile(QString::fromStdString(where.host));
    }
    if (!ADesktop) {
      AddToLog(u"$QVT2104 " + LogFileName(target), ltPlain);
      return false;
    }
    if (!AOpen || !AOpen(url)) {
      AddToLog(u"$QVT2108 " + LogFileName(target), ltError);
      return false;
    }
    return true;
  };
}

void InstallShellOpen(TDesktopOpener AOpen) {
  // Worked out before the move below, which may leave AOpen empty.
  const bool desktop = AOpen && !ShellPlatform::NobodyCanAnswer();
  platform::SetShellOpenHandler(MakeShellOpenHandler(std::move(AOpen), desktop));
}
