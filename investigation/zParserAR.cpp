#include "investigation/zParserAR.h"

#include <algorithm>

#include "core/zDBContainer.h"
#include "core/zPathMacros.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

// A rule that keeps matching its own result, or a replacement that keeps growing the line, must
// not hang the parse: the prefix and suffix passes and the depth of the recursive parse are capped.
constexpr int kMaxRulePasses = 16;
constexpr int kMaxParseDepth = 64;
constexpr int kMaxParseCalls = 64;        // pieces of one command line (a real one has a few)
constexpr size_t kMaxLineLength = 32767;  // the longest command line Windows takes
// The work of one command line's parse, so that it grows with the line, never with its square:
// the characters its pieces hold together, before and after the rules (a ";" list hands on what
// follows each ";"), the characters the blank checks look at, and the files it names.
constexpr size_t kMaxParseChars = 4 * kMaxLineLength;
constexpr size_t kMaxSplitWork = 256 * 1024;
constexpr int kMaxParsedNames = 256;
// The longest name the file system is asked about: no real path is longer, and a longer text would
// only cost its length at every question.
constexpr size_t kMaxAskedPath = 4096;

bool IsFile(const String& S) { return !S.empty() && S.size() <= kMaxAskedPath && FileExistsW(S); }
bool IsFolder(const String& S) { return !S.empty() && S.size() <= kMaxAskedPath && DirExists(S); }

// Every occurrence of From replaced by To, one pass from the left; a text without From stays as it
// is, not copied.
void ReplaceAllOnceIn(String& S, const String& From, const String& To) {
  if (S.find(From) != String::npos) S = ReplaceStr(S, From, To);
}

// Trim in place.
void TrimIn(String& S) {
  size_t e = S.size();
  while (e > 0 && S[e - 1] <= u' ') --e;
  S.resize(e);
  size_t b = 0;
  while (b < S.size() && S[b] <= u' ') ++b;
  S.erase(0, b);
}

// A leading "\\" or "//" set aside, doubled separators made single, the leading "\\" put back.
String SingleSeparators(const String& S, bool ASwitchSlashes) {
  String s = S;
  String lead;
  if (s.size() >= 2 && ((s[0] == u'\\' && s[1] == u'\\') || (s[0] == u'/' && s[1] == u'/'))) {
    lead = u"\\\\";
    s.erase(0, 2);
  }
  // Most texts hold no two separators in a row: nothing to replace then.
  bool doubled = false;
  for (size_t i = 0; i + 1 < s.size() && !doubled; ++i)
    doubled = (s[i] == u'\\' || s[i] == u'/') && (s[i + 1] == u'\\' || s[i + 1] == u'/');
  if (doubled) {
    ReplaceAllOnceIn(s, u"\\\\", u"\\");
    ReplaceAllOnceIn(s, u"//", u"\\");
    ReplaceAllOnceIn(s, u"\\/", u"\\");
  }
  if (ASwitchSlashes) {
    // From the second character on, a "/" not preceded by a blank is a separator; " /x" stays a
    // switch. The first character counts from the original line, the lead included.
    const size_t from = lead.empty() ? 1 : 0;
    for (size_t i = from; i < s.size(); ++i)
      if (s[i] == u'/' && (i == 0 ? lead.back() : s[i - 1]) != u' ') s[i] = u'\\';
  }
  if (lead.empty()) return s;
  return lead + s;
}

const char16_t* const kDefaultExts[] = {u".com", u".exe", u".bat", u".cmd", u".vbs", u".vbe",
                                        u".js",  u".jse", u".wsf", u".wsh", u".msc", u".msi"};

// Extensions that end the program part of a command line (what Windows would load or run).
const char16_t* const kProgramExts[] = {u".exe", u".dll", u".sys", u".ocx", u".cpl", u".scr",
                                        u".drv", u".com", u".bat", u".cmd", u".vbs", u".vbe",
                                        u".js",  u".jse", u".wsf", u".wsh", u".msc", u".msi"};

bool EndsWithProgramExt(const String& S) {
  const String low = AnsiLowerCase(S);
  for (const char16_t* ext : kProgramExts) {
    const size_t n = std::char_traits<char16_t>::length(ext);
    if (low.size() > n && low.compare(low.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// "X:\..." or "\\server\...".
bool IsRootedPath(const String& S) {
  return (S.size() >= 3 && S[1] == u':' && (S[2] == u'\\' || S[2] == u'/')) ||
         (S.size() >= 2 && S[0] == u'\\' && S[1] == u'\\');
}

// A blank of an unquoted path whose folders are not on the disk (the file was deleted, or the
// image lacks the program): the blank belongs to the path when the text before it is a rooted
// path that names no file and has no program extension yet, and the words between the blank and
// the next backslash read as folder names (no switch, no drive, no program extension). So
// "C:\Program Files\Gone App\x.exe -k" gives its whole program path, not "C:\Program Files\Gone"
// and "App\x.exe".
bool BlankInsideMissingPath(const String& ABefore, const String& AWords) {
  if (!IsRootedPath(ABefore) || EndsWithProgramExt(ABefore) || IsFile(ABefore)) return false;
  if (AWords.empty() || AWords.find(u':') != String::npos) return false;
  size_t start = 0;
  while (start <= AWords.size()) {
    size_t end = AWords.find(u' ', start);
    if (end == String::npos) end = AWords.size();
    const String word = AWords.substr(start, end - start);
    if (!word.empty() && (word[0] == u'/' || word[0] == u'-' || EndsWithProgramExt(word)))
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// ---- TParsedNames -----------------------------------------------------------------------------

void TParsedNames::Add(const String& AName, Integer ALevel) {
  FNames.push_back(AName);
  FLevels.push_back(ALevel);
}

void TParsedNames::Clear() {
  FNames.clear();
  FLevels.clear();
}

int TParsedNames::IndexOf(const String& AName) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (AnsiSameText(FNames[i], AName)) return int(i);
  return -1;
}

// ---- TParserAR --------------------------------------------------------------------------------

TParserAR::TParserAR(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {}

const TStringList& TParserAR::NoTrimList() const {
  std::call_once(FNoTrimListMade, [this] {
    // Entries directly in the program-files folders, then the folders whose paths hold blanks.
    for (const char16_t* macro : {u"%PF%", u"%PF32%"}) {
      const String folder = ExpandPathMacros(macro);
      if (folder.empty() || folder == macro) continue;
      const String base = IncludeTrailingPathDelimiter(folder);
      win::WIN32_FIND_DATAW fd;
      const String mask = base + u"*";
      win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
      if (h == win::INVALID_HANDLE_VALUE) continue;
      do {
        const String name = fd.cFileName;
        if (name != u"." && name != u"..") FNoTrimList.Add(base + name);
      } while (win::FindNextFileW(h, &fd));
      win::FindClose(h);
    }
    for (const char16_t* macro : {u"%PF%", u"%PF32%", u"%localsettings%", u"%userprofile%",
                                  u"%allusersprofile%", u"%personal%"})
      FNoTrimList.Add(ExpandPathMacros(macro));
  });
  return FNoTrimList;
}

TParserAR::~TParserAR() = default;

void TParserAR::AddError(const String& s) {
  if (!FLastError.empty()) FLastError += u';';
  FLastError += s;
}

bool TParserAR::LoadBinDatabase() {
  ParserARRules.clear();
  return LoadDatabaseGuarded([&] { return LoadBinDatabaseFile(FDatabasePath + u"par.qvt", true); });
}

bool TParserAR::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  TBytes data;
  if (!LoadStreamFromFile(&data, AFileName)) {
    AddError(DBErrorNotLoaded(AFileName));
    return false;
  }
  return LoadBinDatabaseData(std::move(data), AFileName, AMainBase);
}

bool TParserAR::LoadBinDatabaseData(TBytes AData, const String& AFileName, bool AMainBase) {
  TQVTDBFile db;
  switch (db.OpenData(std::move(AData), DB_ROW_GENERAL)) {
    case TDBOpenResult::Ok:
      break;
    case TDBOpenResult::NotLoaded:
      AddError(DBErrorNotLoaded(AFileName));
      return false;
    case TDBOpenResult::Damaged:
      AddError(DBErrorDamaged(AFileName));
      return false;
    case TDBOpenResult::BadMagic:
      return false;
  }
  if (DBVersionTooNew(db.Header.MinVersion)) {
    AddError(DBErrorTooNew(AFileName));
    return false;
  }
  const int32_t count = db.Header.RecCount < 0 ? 0 : db.Header.RecCount;
  // A record takes at least 8 bytes: a count the body cannot hold marks a damaged file.
  if (size_t(count) > db.Remaining() / 8) {
    AddError(DBErrorDamaged(AFileName));
    return false;
  }
  std::vector<TParserARRule> rules(static_cast<size_t>(count));
  for (TParserARRule& r : rules) {
    uint16_t mode = 0, dr = 0;
    if (!db.ReadU16(mode) || !db.ReadU16(dr) || !db.ReadWideText16(r.SampleTxt) ||
        !db.ReadWideText16(r.ReplaceTxt)) {
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    r.ParseMode = mode;
    r.DR = int16_t(dr);
    if (r.ParseMode == PAR_PREFIX || r.ParseMode == PAR_SUFFIX)
      r.SampleTxt = AnsiLowerCase(r.SampleTxt);
    else if (r.ParseMode == PAR_RESET)
      r.SampleTxt = AnsiLowerCase(Trim(AnsiLowerCase(r.SampleTxt)));
    if (!r.ReplaceTxt.empty() && r.ReplaceTxt[0] == u'#')
      r.ReplaceTxt = ExpandPathMacros(r.ReplaceTxt.substr(1));
  }
  if (AMainBase) MainDBDate = db.Header.Date;
  ParserARRules.insert(ParserARRules.end(), rules.begin(), rules.end());
  return true;
}

bool TParserAR::Parse(const String& AFileName, bool AFirstCall) {
  return ParsePiece(AFileName, AFirstCall, 0);
}

bool TParserAR::OverBudget(size_t AChars) {
  if (++FParseCalls > kMaxParseCalls || FParseChars + AChars > kMaxParseChars) {
    Truncated = true;
    return true;
  }
  FParseChars += AChars;
  return false;
}

bool TParserAR::ParsePiece(const String& AFileName, bool AFirstCall, int ADepth) {
  if (AFirstCall) {
    FParseCalls = 0;
    FParseChars = 0;
    FSplitWork = 0;
    Truncated = false;
  }
  if (ADepth > kMaxParseDepth) {
    Truncated = true;
    return false;
  }
  if (OverBudget(AFileName.size())) return false;
  bool result = false;
  String s = AFileName;
  if (AFirstCall) {
    ParsedNames.Clear();
    if (ParserARRules.empty()) {
      ParsedNames.Add(ResolveCmdLineFile(AFileName, u".exe"), 0);
      return true;
    }
    DR = 0;
    String upper;  // the line in capitals, once a rule asks for it
    for (size_t i = 0; i < ParserARRules.size(); ++i) {
      const TParserARRule& r = ParserARRules[i];
      if (r.ParseMode != PAR_LEVEL) continue;
      if (LevelMayMatch(i, AFileName, upper) && MatchesMaskList(AFileName, LevelMasks(i))) {
        if (r.DR > DR) DR = r.DR;
        break;
      }
    }
    const String line = Trim(AnsiLowerCase(AFileName));
    for (const TParserARRule& r : ParserARRules)
      if (r.ParseMode == PAR_RESET && line == r.SampleTxt) {
        DR = 0;
        break;
      }
    if (DR > 0) {
      ParsedNames.Add(AFileName, DR);
      result = true;
    }
    ReplaceAllOnceIn(s, u"\t", u" ");
  }
  // 2, 3. Rules, then environment variables.
  Prepare(s);
  if (s.find(u'%') != String::npos) s = ExpandEnvPath(s);
  // What the rules made of the piece counts as well: replacements that grow it are paid for.
  if (s.size() > kMaxLineLength || FParseChars + s.size() > kMaxParseChars) {
    Truncated = true;
    return result;
  }
  FParseChars += s.size();
  // 4, 5. The whole text is a file, or one with a default extension.
  if (IsFile(s)) {
    AddFiletoList(s);
    return result;
  }
  if (!s.empty() && s.find(u'.') == String::npos)
    for (const char16_t* ext : kDefaultExts)
      if (IsFile(s + ext)) {
        AddFiletoList(s + ext);
        return result;
      }
  // 6. Quoted parts: each pair offers its text and leaves the line; a quote without its pair is
  // dropped. One pass over the line.
  String t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != u'"') {
      t += s[i++];
      continue;
    }
    const size_t q2 = s.find(u'"', i + 1);
    if (q2 == String::npos) {
      t.append(s, i + 1, String::npos);
      break;
    }
    const String inner = s.substr(i + 1, q2 - i - 1);
    if (!IsFolder(inner)) AddFiletoList(inner);
    i = q2 + 1;
  }
  // 7, 8. Redirections become blanks.
  ReplaceAllOnceIn(t, u"\t", u" ");
  ReplaceAllOnceIn(t, u">>", u" ");
  ReplaceAllOnceIn(t, u">", u" ");
  ReplaceAllOnceIn(t, u"  ", u" ");
  if (IsFile(t)) {
    AddFiletoList(t);
    return result;
  }
  // 9. Split at blanks that do not belong to a path of an existing folder. The piece in hand
  // begins at "start"; once the parse's budget is spent the rest stays one piece from its last
  // blank on, as the pieces past the budget would have given nothing.
  const String& u0 = t;
  size_t start = 0, p = 0;
  size_t backslash = u0.find(u'\\');  // the first backslash at or after the blank in hand
  for (;;) {
    const size_t b = u0.find(u' ', p);
    if (b == String::npos) break;
    if (FParseCalls >= kMaxParseCalls || FSplitWork > kMaxSplitWork) {
      Truncated = true;
      start = u0.rfind(u' ') + 1;
      break;
    }
    if (backslash != String::npos && backslash < b) backslash = u0.find(u'\\', b);
    const size_t k = backslash;
    if (k != String::npos && k > b) {
      FSplitWork += k + 1 - start;
      if (IsFolder(u0.substr(start, k + 1 - start)) ||
          BlankInsideMissingPath(u0.substr(start, b - start), u0.substr(b + 1, k - b - 1))) {
        p = k;
        continue;
      }
    }
    ParsePiece(u0.substr(start, b - start), false, ADepth + 1);
    start = p = b + 1;
  }
  const String u = u0.substr(start);
  // 10. Lists separated by ";".
  const size_t semi = s.find(u';');
  if (semi != String::npos) {
    ParsePiece(s.substr(0, semi), false, ADepth + 1);
    ParsePiece(s.substr(semi + 1), false, ADepth + 1);
  }
  // 11. What is left.
  if (!Trim(u).empty()) AddFile(u);
  return result;
}

const TStringList& TParserAR::LevelMasks(size_t ARule) {
  if (FLevelMasks.size() != ParserARRules.size()) FLevelMasks.resize(ParserARRules.size());
  auto& [text, masks] = FLevelMasks[ARule];
  const String& sample = ParserARRules[ARule].SampleTxt;
  if (!masks || text != sample) {
    masks = std::make_unique<TStringList>();
    masks->SetText(sample);
    text = sample;
    if (FLevelPieces.size() != ParserARRules.size()) FLevelPieces.resize(ParserARRules.size());
    std::vector<std::vector<String>> pieces;
    for (const String& mask : *masks) {
      std::vector<String> of;
      String piece;
      bool plain = true;
      for (char16_t c : mask) {
        if (c >= 0x80 || c == u'?') plain = false;
        if (c == u'*') {
          if (!piece.empty()) of.push_back(std::move(piece));
          piece.clear();
        } else {
          piece += c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
        }
      }
      if (!piece.empty()) of.push_back(std::move(piece));
      if (!plain || of.empty()) {
        pieces.clear();
        break;
      }
      pieces.push_back(std::move(of));
    }
    FLevelPieces[ARule] = std::move(pieces);
  }
  return *masks;
}

bool TParserAR::LevelMayMatch(size_t ARule, const String& AName, String& AUpper) {
  LevelMasks(ARule);
  const std::vector<std::vector<String>>& masks = FLevelPieces[ARule];
  if (masks.empty()) return true;
  // A name beyond ASCII is left to the masks themselves: its capitals are then one character
  // that no name in ASCII holds.
  const String beyond(1, char16_t(0x80));
  if (AUpper.empty()) {
    AUpper.reserve(AName.size());
    for (char16_t c : AName) {
      if (c >= 0x80) {
        AUpper = beyond;
        break;
      }
      AUpper += c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    }
  }
  if (AUpper == beyond) return true;
  for (const std::vector<String>& pieces : masks) {
    bool all = true;
    for (const String& piece : pieces)
      if (AUpper.find(piece) == String::npos) {
        all = false;
        break;
      }
    if (all) return true;
  }
  return false;
}

bool TParserAR::Prepare(String& s) {
  bool result = false;
  // Prefix and suffix passes, repeated while a rule applies.
  for (const Word kind : {PAR_PREFIX, PAR_SUFFIX}) {
    for (int pass = 0; pass < kMaxRulePasses; ++pass) {
      // A text grown past any command line is dropped by the parse: no further pass for it.
      if (s.size() > kMaxLineLength) break;
      TrimIn(s);
      const String low = AnsiLowerCase(s);
      bool applied = false;
      for (const TParserARRule& r : ParserARRules) {
        if (r.ParseMode != kind || r.SampleTxt.empty() || r.SampleTxt.size() > low.size()) continue;
        const size_t n = r.SampleTxt.size();
        if (kind == PAR_PREFIX && low.compare(0, n, r.SampleTxt) == 0) {
          s = r.ReplaceTxt + s.substr(n);
        } else if (kind == PAR_SUFFIX && low.compare(low.size() - n, n, r.SampleTxt) == 0) {
          s = s.substr(0, s.size() - n) + r.ReplaceTxt;
        } else {
          continue;
        }
        TrimIn(s);
        applied = true;
        result = true;
        break;
      }
      if (!applied) break;
    }
  }
  // Separators: doubled ones single, "/" inside paths a backslash.
  s = SingleSeparators(s, true);
  // Substring replacements, once each, ignoring case.
  TrimIn(s);
  for (const TParserARRule& r : ParserARRules)
    if (r.ParseMode == PAR_REPLACE && !r.SampleTxt.empty())
      s = ReplaceText(s, r.SampleTxt, r.ReplaceTxt);
  return result;
}

void TParserAR::AddFile(const String& AFileName) {
  String n = Trim(AFileName);
  if (n.empty()) return;
  if (IsFile(n)) {
    AddFiletoList(n);
    return;
  }
  // Each cut is asked about only when it changed the name.
  const size_t whole = n.size();
  for (const char16_t* sep : {u",", u";", u"?", u" /"}) {
    const int p = Pos(String(sep), n);
    if (p > 3) n = Copy(n, 1, p - 1);
  }
  if (n.size() != whole && IsFile(n)) {
    AddFiletoList(n);
    return;
  }
  const String cut = n;
  for (const char16_t* ext : {u".EXE ", u".DLL ", u".SYS "}) {
    const size_t p = UpperCase(n).find(ext);
    if (p != String::npos) n = Trim(n.substr(0, p + 4));
  }
  if (n != cut && IsFile(n)) {
    AddFiletoList(n);
    return;
  }
  if (!(n.size() >= 2 && n[1] == u':') && n.size() <= kMaxAskedPath) {
    const String found = SearchFilePath(n, u"");
    if (IsFile(found)) n = found;
  }
  if (!IsFolder(n)) AddFiletoList(n);
}

bool TParserAR::AddFiletoList(const String& AFileName) {
  const String n = SingleSeparators(Trim(AFileName), false);
  if (n.empty() || ParsedNames.IndexOf(n) >= 0) return false;
  if (ParsedNames.Count() >= kMaxParsedNames) {
    Truncated = true;
    return false;
  }
  const String low = AnsiLowerCase(n);
  const bool drivePath = low.size() >= 3 && low[1] == u':' && (low[2] == u'\\' || low[2] == u'/');
  bool qualifies;
  if (drivePath) {
    qualifies = low.size() > 3;
  } else {
    qualifies = false;
    for (const char16_t* ext : {u".exe", u".dll", u".ocx", u".sys", u".com", u".vbs"})
      if (low.find(ext) != String::npos) qualifies = true;
  }
  if (!qualifies) return false;
  ParsedNames.Add(n, 0);
  return true;
}

String TParserAR::GenerateNoTrimMap(const String& S) const {
  String map(S.size(), u'0');
  const String low = AnsiLowerCase(S);
  for (const String& entry : NoTrimList()) {
    const String e = AnsiLowerCase(entry);
    if (e.empty()) continue;
    for (size_t at = low.find(e); at != String::npos; at = low.find(e, at + 1)) {
      const size_t end = std::min(at + e.size() + 1, map.size());
      for (size_t i = at; i < end; ++i) map[i] = u'1';
    }
  }
  return map;
}
