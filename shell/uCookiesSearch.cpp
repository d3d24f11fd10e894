/*
 * Searches the Internet Explorer and Firefox cookie files of the machine's users for text
 * fragments; the window's state is held in TCookiesSearch and shown through a registered runner.
 * mbStartClick drives a run: CreateMaskList must fill ScanTxt before the folders from
 * UserCookieFolders are walked, because CheckCookieText finds nothing with an empty list. The two
 * search methods check and load files, test their text and pass matches to AddFoundCookie. StopF
 * is the shared brake: Pump gives the view its turn, and the loops look at StopF afterwards.
 */
#include "shell/uCookiesSearch.h"

#include <algorithm>

#include "core/zHash.h"
#include "core/zMsgDlg.h"
#include "core/zPathMacros.h"
#include "core/zRegistry.h"
#include "core/zSharedFunctions.h"
#include "core/zShellFolders.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zEmailParser.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uRegSearchDLG.h"
#include "shell/uShellPlatform.h"
#include "shell/uTxtLogView.h"

namespace {

// The static sits inside the function, so it is constructed on the first call, even when a runner
// is registered during static initialization.
TCookiesSearchRunner& Runner() {
  static TCookiesSearchRunner r;
  return r;
}

const String kProfileList = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Cookie files larger than this are not read (a cookie list of a browser stays far below it).
constexpr uint64_t kMaxCookieFile = 16u << 20;

// The code of a run of hexadecimal digits; a blank when one of them is not a digit (or none).
char16_t HexCode(const String& ADigits) {
  if (ADigits.empty()) return u' ';
  uint32_t v = 0;
  for (char16_t c : ADigits) {
    const int d = HexDigitValue(c);
    if (d < 0) return u' ';
    // Digits shift in from the left: "2F" gives 2 * 16 + 15 = 47, a slash. The callers pass at
    // most four digits, so the value fits in a char16_t.
    v = v * 16 + uint32_t(d);
  }
  return char16_t(v);
}

// Each entry of a folder search, with its find data.
template <class F>
void ForEachEntry(const String& AMask, F AOnEntry) {
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(AMask.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    // AOnEntry returns true to go on and false to end the search early, which still reaches
    // FindClose.
    if (!AOnEntry(fd)) break;
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
}

}  // namespace

TCookiesSearch::TCookiesSearch() {
  // Check boxes start unticked by default, so both browsers and all four decodings are switched on
  // here.
  for (TCheckBoxState* c :
       {&cbCheckExplorer, &cbCheckFirefox, &cbCodeBase64, &cbCodeUUE, &cbCodeURL, &cbCodeQP})
    c->Checked = true;
  mbStop.Enabled = false;
}

bool TCookiesSearch::Execute() {
  ModalResult = 0;
  if (!Runner()) return false;
  // The runner's own return value is not used; what counts is whether mrOk was left in
  // ModalResult.
  Runner()(*this);
  return ModalResult == mrOk;
}

void TCookiesSearch::AddToLog(const String& S) {
  // TranslateStr runs on the finished line, so callers can mix message keys with paths and names.
  LogMemo.Append(TranslateStr(S), TLogColor::Black);
}

void TCookiesSearch::sbSaveClick() { SaveSearchLog(LogMemo); }

void TCookiesSearch::CreateMaskList() {
  ScanTxt.Clear();
  // Semicolons and blanks become commas, so "Foo; bar" turns into "Foo,,bar," and yields foo and
  // bar. Empty pieces must be dropped below, since an empty fragment would be found in any text.
  String t = ReplaceStr(ReplaceStr(Trim(edSearchTest.Text), u";", u","), u" ", u",") + u",";
  for (const String& piece : SplitString(t, u",")) {
    const String m = AnsiLowerCase(Trim(piece));
    if (!m.empty()) ScanTxt.Add(m);
  }
}

AnsiString TCookiesSearch::DecodeQuotedPrintable(const AnsiString& S) {
  const String t = AnsiToString(S);
  String r;
  for (size_t i = 0; i < t.size();) {
    // Two characters must follow the "=", otherwise it is copied as it stands. A pair that is not
    // hexadecimal becomes one blank.
    if (t[i] == u'=' && i + 2 < t.size()) {
      r += HexCode(t.substr(i + 1, 2));
      i += 3;
    } else {
      r += t[i++];
    }
  }
  return StringToAnsi(r);
}

AnsiString TCookiesSearch::DecodeURLText(const AnsiString& S) {
  const String t = AnsiToString(S);
  String r;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == u'%' && i + 2 < t.size()) {
      // The "%u" form takes up to four digits, the plain form two: "%u0041" and "%41" both give
      // "A". At the end of the text fewer than four may be left, so the index moves on by the
      // number really taken.
      if (t[i + 1] == u'u' || t[i + 1] == u'U') {
        const String digits = t.substr(i + 2, 4);
        r += HexCode(digits);
        i += 2 + digits.size();
      } else {
        r += HexCode(t.substr(i + 1, 2));
        i += 3;
      }
    } else {
      r += t[i++];
    }
  }
  return StringToAnsi(r);
}

Integer TCookiesSearch::CheckCookieText(const TStrings& AText) const {
  if (ScanTxt.Count() == 0) return -1;
  const String t = Trim(AText.Text());
  const AnsiString a = StringToAnsi(t);
  // Slot 0 holds the plain text, 1 to 4 Base64, 5 to 8 UUE, 9 quoted-printable and 10 URL text. A
  // decoding that is switched off leaves its slots empty, where no non-empty fragment can match.
  String v[11];
  v[0] = AnsiLowerCase(t);
  auto tail = [&](size_t k) { return k < a.size() ? a.substr(k) : AnsiString(); };
  // Other text, such as the cookie's name, may stand before the encoded part. Base64 works in
  // groups of four characters, so the starts 0 to 3 cover each possible alignment. Lower-casing
  // has to follow the decoding, because Base64 tells capital and small letters apart.
  for (size_t k = 0; k < 4; ++k) {
    if (cbCodeBase64.Checked) v[1 + k] = AnsiLowerCase(AnsiToString(DecodeBase64(tail(k))));
    if (cbCodeUUE.Checked) {
      const TBytes b = UUDecodeText(tail(k));
      v[5 + k] = AnsiLowerCase(AnsiToString(std::string(b.begin(), b.end())));
    }
  }
  if (cbCodeQP.Checked) v[9] = AnsiLowerCase(AnsiToString(DecodeQuotedPrintable(a)));
  if (cbCodeURL.Checked) v[10] = AnsiLowerCase(AnsiToString(DecodeURLText(a)));
  // The outer loop runs over the fragments, so the lowest matching index wins, whichever variant
  // contains it.
  for (int f = 0; f < ScanTxt.Count(); ++f)
    for (const String& variant : v)
      if (variant.find(ScanTxt[f]) != String::npos) return f;
  return -1;
}

void TCookiesSearch::AddFoundCookie(const String& AName, const String& ABrowser,
                                    const String& ACookieText) {
  AddToLog(ABrowser + u" : " + AName);
  lvFoundCookies.push_back({AName, ABrowser, ACookieText, false});
  if (OnFoundAdded) OnFoundAdded(lvFoundCookies.back());
}

bool TCookiesSearch::LoadCookieFile(const String& AFileName, TStringList& ALines) {
  try {
    ALines.LoadFromFile(AFileName);
    return true;
  } catch (const Exception&) {
    // The failure ends here as a log line, so one unreadable file does not stop the whole search.
    AddToLog(u"$QVT2108 " + AFileName);
    return false;
  }
}

// Cookie files are regular files of a size a browser writes; anything else is said and passed
// over (a link or a device in an examined image is never opened).
static bool CookieFileAcceptable(const win::WIN32_FIND_DATAW& fd, const String& AFileName,
                                 TCookiesSearch& ASearch) {
  if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) {
    ASearch.AddToLog(AFileName + u" - $QVT2043");
    return false;
  }
  // The size comes in two 32-bit halves. A file of exactly 16,777,216 bytes still passes.
  const uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  if (size > kMaxCookieFile) {
    ASearch.AddToLog(AFileName + u" - $QVT2003");
    return false;
  }
  return true;
}

void TCookiesSearch::SearchIECookies(const String& APath) {
  // UserCookieFolders blanks a folder it has already listed, so an empty path means there is
  // nothing to search here.
  if (Trim(APath).empty()) return;
  AddToLog(u"--- $QVT0057 --- " + APath);
  const String dir = NormalizeDir(APath);
  Integer count = 0;
  ForEachEntry(dir + u"*.txt", [&](const win::WIN32_FIND_DATAW& fd) {
    if (StopF) return false;
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return true;
    const String name = ShellPlatform::FindDataName(fd);
    TStringList lines;
    if (!CookieFileAcceptable(fd, dir + name, *this) || !LoadCookieFile(dir + name, lines))
      return true;
    // Only files that were loaded are counted; after every twentieth the view gets a chance to set
    // StopF.
    if (++count % 20 == 0) Pump();
    if (CheckCookieText(lines) >= 0) AddFoundCookie(name, u"Internet Explorer", lines.Text());
    return true;
  });
  AddToLog(u"$QVT0058. $QVT0865: " + IntToStr(count));
}

void TCookiesSearch::SearchFirefoxCookies(const String& APath) {
  if (Trim(APath).empty()) return;
  AddToLog(u"--- $QVT0055 --- " + APath);
  const String profiles = NormalizeDir(APath) + u"Mozilla\\Firefox\\Profiles\\";
  Integer count = 0;
  ForEachEntry(profiles + u"*", [&](const win::WIN32_FIND_DATAW& pd) {
    if (StopF) return false;
    const String profile = ShellPlatform::FindDataName(pd);
    // "." and ".." are no profiles; a link is not followed out of the profiles folder.
    if (!(pd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) || profile == u"." ||
        profile == u".." || (pd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    const String file = profiles + profile + u"\\cookies.txt";
    bool present = false;
    // The full path serves as the search mask, which gives the file's attributes and size before
    // it is opened. One entry is enough, so the callback returns false.
    ForEachEntry(file, [&](const win::WIN32_FIND_DATAW& fd) {
      present = !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) &&
                CookieFileAcceptable(fd, file, *this);
      return false;
    });
    TStringList lines;
    if (!present || !LoadCookieFile(file, lines)) return true;
    for (int i = 0; i < lines.Count() && !StopF; ++i) {
      const String line = lines[i];
      const String trimmed = Trim(line);
      if (trimmed.empty() || trimmed[0] == u'#') continue;
      // Domain, flag, path, secure flag and expiry go; the name, a tab and the value stay.
      String rest = line;
      // A line ".a.org, TRUE, /, FALSE, 0, sid, abc" with tabs for the commas leaves "sid", a tab
      // and "abc". With fewer than five tabs, the text after the last one is searched.
      for (int tab = 0; tab < 5; ++tab) {
        const size_t at = rest.find(u'\t');
        if (at == String::npos) break;
        rest.erase(0, at + 1);
      }
      if (++count % 200 == 0) Pump();
      TStringList one;
      one.Add(rest);
      if (CheckCookieText(one) < 0) continue;
      // Without a tab, find gives npos and substr takes the whole rest as the name.
      AddFoundCookie(rest.substr(0, rest.find(u'\t')), u"Firefox: " + profile, rest + u"\r\n");
    }
    return true;
  });
  AddToLog(u"$QVT0056. $QVT0865: " + IntToStr(count));
}

std::vector<TCookieFolders> TCookiesSearch::UserCookieFolders() {
  std::vector<TCookieFolders> out;
  auto add = [&](const String& ACookies, const String& AAppData) {
    TCookieFolders f{ACookies, AAppData};
    // The two folders are compared separately: a known cookie folder with new application data
    // keeps the pair, with Cookies emptied. The pair is dropped when nothing is left of it.
    for (TCookieFolders& o : out) {
      if (SameFileName(NormalizeDir(o.Cookies), NormalizeDir(f.Cookies))) f.Cookies.clear();
      if (SameFileName(NormalizeDir(o.AppData), NormalizeDir(f.AppData))) f.AppData.clear();
    }
    if (!f.Cookies.empty() || !f.AppData.empty()) out.push_back(f);
  };
  // Each user's folders as Windows finds them (the cache "Shell Folders", else "User Shell
  // Folders" expanded for the user, else the standard folders below the profile the profile list
  // names, which is also where a profile whose hive is not loaded keeps them), those that exist.
  auto folder = [](win::HKEY ARoot, const String& AUser, const char16_t* AName) {
    const String f = ShellFolderPath(ARoot, AUser, AName);
    return !f.empty() && DirExists(f) ? f : String();
  };
  add(folder(win::HKEY_CURRENT_USER, String(), u"Cookies"),
      folder(win::HKEY_CURRENT_USER, String(), u"AppData"));
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  TStringList sids;
  if (reg.OpenKeyReadOnly(kProfileList)) reg.GetKeyNames(sids);
  reg.CloseKey();
  // The current user can turn up here again under a SID; add then drops the folders already
  // listed.
  for (int i = 0; i < sids.Count(); ++i)
    add(folder(win::HKEY_USERS, sids[i], u"Cookies"), folder(win::HKEY_USERS, sids[i], u"AppData"));
  return out;
}

void TCookiesSearch::mbStartClick() {
  mbStart.Enabled = false;
  mbStop.Enabled = true;
  Busy = true;
  StopF = false;
  LogMemo.Clear();
  lvFoundCookies.clear();
  // Selected is an index into the list just emptied, so it has to be reset with it.
  Selected = -1;
  Changed();
  try {
    CreateMaskList();
    for (const TCookieFolders& f : UserCookieFolders()) {
      if (StopF) break;
      if (cbCheckExplorer.Checked) SearchIECookies(f.Cookies);
      if (cbCheckFirefox.Checked && !StopF) SearchFirefoxCookies(f.AppData);
    }
    if (StopF) AddToLog(u"$QVT0774");
  } catch (const Exception& e) {
    // The exception becomes a log line, so the buttons and Busy are still put back below.
    AddToLog(e.Message);
  }
  mbStart.Enabled = true;
  mbStop.Enabled = false;
  Busy = false;
  Changed();
}

void TCookiesSearch::BitBtn1Click() {
  // Selected is -1 until a row is chosen, and the cast to size_t is valid only after the negative
  // case is ruled out.
  if (Selected < 0 || size_t(Selected) >= lvFoundCookies.size()) return;
  TStringList lines;
  lines.SetText(lvFoundCookies[size_t(Selected)].Text);
  ShowTextReport(lines, u"$QVT1011");
}

void SetCookiesSearchRunner(TCookiesSearchRunner ARunner) { Runner() = std::move(ARunner); }
bool HasCookiesSearchRunner() { return bool(Runner()); }

bool ShowCookiesSearch() {
  TCookiesSearch dlg;
  return dlg.Execute();
}
