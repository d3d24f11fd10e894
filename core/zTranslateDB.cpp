#include "core/zTranslateDB.h"

#include <algorithm>
#include <cstring>

#include "core/zBuildStamp.h"
#include "core/zDBContainer.h"
#include "core/zEngineContext.h"
#include "core/zMsgDlg.h"
#include "core/zShellSettings.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

String LanguageCode = u"RU";
String LanguageFontName;
Byte LanguageCharset = 204;
const String ProgramVersionText = u"$QVT0935 5.77 $QVT1304 " + ProgramBuildDate();
String ApplicationTitle;
String ApplicationHint;

namespace {

const String kPrefix = u"$QVT";

// VerbatimName's marks: two of Unicode's noncharacters, which no text is meant to hold; a "$" of
// a name becomes kDollarMark, a mark character the name itself holds goes behind kLiteralMark.
constexpr char16_t kDollarMark = u'\uFDD0', kLiteralMark = u'\uFDD1';

bool HasVerbatimMarks(const String& S) {
  for (char16_t c : S)
    if (c == kDollarMark || c == kLiteralMark) return true;
  return false;
}

// Where the next message key ("$QVT") begins in S at or after AFrom; npos when none. Report lines
// run to hundreds of characters, nearly all without a key: the '$' is looked for four characters
// at a time.
size_t FindKey(const String& S, size_t AFrom) {
  const size_t n = S.size();
  const char16_t* d = S.data();
  size_t i = AFrom;
  constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull,
                     kDollar = kOnes * u'$';
  auto isKey = [&](size_t at) {
    return at + 4 <= n && d[at + 1] == u'Q' && d[at + 2] == u'V' && d[at + 3] == u'T';
  };
  for (; i + 4 <= n; i += 4) {
    uint64_t w;
    std::memcpy(&w, d + i, sizeof w);
    const uint64_t x = w ^ kDollar;
    if (!((x - kOnes) & ~x & kHigh)) continue;  // no '$' among the four
    for (size_t k = i; k < i + 4; ++k)
      if (d[k] == u'$' && isKey(k)) return k;
  }
  for (; i < n; ++i)
    if (d[i] == u'$' && isKey(i)) return i;
  return String::npos;
}

THtmlHelpHandler& HtmlHelp() {
  static THtmlHelpHandler handler;
  return handler;
}

}  // namespace

TTranslate::TTranslate(const String& ADatabasePath) : FDatabasePath(ADatabasePath) {
  Translates.clear();
  ClearClusters();
}

void TTranslate::AddError(const String&) {
  // Load errors are visible through the Boolean results only.
}

bool TTranslate::LoadBinDatabase(const String& ALocale) {
  const bool ok = LoadDatabaseGuarded(
      [&] { return LoadBinDatabaseFile(FDatabasePath + u"lang_" + ALocale + u".qvt", true); });
  BuildClusters();
  return ok;
}

bool TTranslate::LoadBinDatabaseFile(const String& AFileName, bool AMainBase) {
  try {
    TQVTDBFile db;
    if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
      return false;
    if (AMainBase) MainDBDate = db.Header.Date;
    StageListed();
    const size_t first = FStaged.size(), firstUnit = FStagedTexts.size();
    const int32_t count = db.Header.RecCount;
    // Each record takes at least four bytes: never reserve more than the body can hold.
    if (count > 0) FStaged.reserve(first + std::min<size_t>(size_t(count), db.Remaining() / 4));
    FStagedTexts.reserve(firstUnit + db.Remaining() / 2);
    bool whole = count >= 0;
    for (int32_t i = 0; whole && i < count; ++i) {
      uint16_t id = 0;
      const size_t at = FStagedTexts.size();
      whole = db.ReadU16(id) && db.AppendWideText16(FStagedTexts) &&
              FStagedTexts.size() <= UINT32_MAX;
      if (whole) FStaged.push_back({id, uint32_t(at), uint32_t(FStagedTexts.size() - at)});
    }
    if (!whole) {
      // A short body: the file is damaged, none of its records count.
      FStaged.resize(first);
      FStagedTexts.resize(firstUnit);
      AddError(DBErrorDamaged(AFileName));
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TTranslate::LoadBinDatabaseTexts(const String& ALocale, const std::vector<Word>& AItems) {
  const String file = FDatabasePath + u"lang_" + ALocale + u".qvt";
  const bool ok = LoadDatabaseGuarded([&] {
    // Only as much of the body is inflated as holds the keys: the first record of each counts,
    // as in the whole database.
    TQVTDBStream db;
    if (!db.OpenChecked(file, DB_ROW_GENERAL, [&](const String& e) { AddError(e); })) return false;
    MainDBDate = db.Header.Date;
    std::vector<Word> wanted = AItems;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<TQVTTranslate> found;
    for (int32_t i = 0; i < db.Header.RecCount && !wanted.empty(); ++i) {
      uint16_t id = 0, units = 0;
      if (!db.ReadU16(id)) return false;
      const auto w = std::lower_bound(wanted.begin(), wanted.end(), id);
      if (w == wanted.end() || *w != id) {
        if (!db.ReadU16(units) || !db.Skip(size_t(units) * 2)) return false;
        continue;
      }
      wanted.erase(w);
      TQVTTranslate t;
      t.ItemID = id;
      if (!db.ReadWideText16(t.LocalTxt)) return false;
      found.push_back(std::move(t));
    }
    Translates.insert(Translates.end(), std::make_move_iterator(found.begin()),
                      std::make_move_iterator(found.end()));
    return true;
  });
  if (!ok) AddError(DBErrorDamaged(file));
  BuildClusters();
  return ok;
}

void TTranslate::StageListed() {
  for (const TQVTTranslate& t : Translates) {
    FStaged.push_back({t.ItemID, uint32_t(FStagedTexts.size()), uint32_t(t.LocalTxt.size())});
    FStagedTexts += t.LocalTxt;
  }
  Translates.clear();
  Translates.shrink_to_fit();
}

void TTranslate::ClearStaging() {
  Translates.clear();
  FStaged.clear();
  FStagedTexts.clear();
}

void TTranslate::ClearClusters() {
  FTexts.clear();
  FEntries.clear();
}

void TTranslate::BuildClusters() {
  StageListed();
  // A language's database holds its keys in order: sorted only when they are not.
  const auto byKey = [](const TEntry& a, const TEntry& b) { return a.Id < b.Id; };
  if (!std::is_sorted(FStaged.begin(), FStaged.end(), byKey))
    std::stable_sort(FStaged.begin(), FStaged.end(), byKey);
  FEntries = std::move(FStaged);
  FTexts = std::move(FStagedTexts);
  FStaged.clear();
  FStagedTexts.clear();
}

std::vector<Word> TTranslate::Keys() const {
  std::vector<Word> keys;
  keys.reserve(FEntries.size());
  for (const TEntry& e : FEntries) keys.push_back(e.Id);
  return keys;
}

bool TTranslate::TranslateByCode(Integer ItemId, String& Res) const {
  if (ItemId < 0 || ItemId > 0xFFFF) return false;
  const auto e = std::lower_bound(FEntries.begin(), FEntries.end(), Word(ItemId),
                                  [](const TEntry& a, Word id) { return a.Id < id; });
  if (e == FEntries.end() || e->Id != Word(ItemId)) return false;
  Res.assign(FTexts, e->At, e->Units);
  return true;
}

String VerbatimName(const String& S) {
  bool plain = true;
  for (char16_t c : S)
    if (c == u'$' || c == kDollarMark || c == kLiteralMark) {
      plain = false;
      break;
    }
  if (plain) return S;
  String r;
  r.reserve(S.size() + 4);
  for (char16_t c : S) {
    if (c == u'$') {
      r += kDollarMark;
      continue;
    }
    if (c == kDollarMark || c == kLiteralMark) r += kLiteralMark;
    r += c;
  }
  return r;
}

String UnmarkVerbatim(const String& S) {
  if (!HasVerbatimMarks(S)) return S;
  String r;
  r.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (c == kLiteralMark && i + 1 < S.size())
      r += S[++i];
    else if (c == kDollarMark)
      r += u'$';
    else if (c != kLiteralMark)
      r += c;
  }
  return r;
}

String TTranslate::TranslateStr(const String& S) const {
  if (OnTranslate) return UnmarkVerbatim(OnTranslate(S));
  String r = TranslateKeys(S);
  return HasVerbatimMarks(r) ? UnmarkVerbatim(r) : r;
}

String TTranslate::TranslateKeys(const String& S) const {
  size_t p = FindKey(S, 0);
  if (p == String::npos) return S;
  int replacements = 0;
  // Most texts are read once from the left: a replacement without a '$', after three characters
  // without one, holds no key and starts none, so the next key is the text's next one. The text is
  // then made once; from the first replacement that could hold or start a key on, it is read as
  // below.
  String result;
  result.reserve(S.size() + 64);
  size_t from = 0;  // S[from..] is not in result yet
  for (;;) {
    if (p == String::npos || replacements >= MaxReplacements) {
      result.append(S, from, String::npos);
      return result;
    }
    Integer n = 0;
    if (!TryStrToInt(S.substr(p + 4, 4), n)) n = 65535;
    if (n == 65535) {
      result.append(S, from, String::npos);
      return result;
    }
    String replacement;
    if (!TranslateByCode(n, replacement)) replacement = u"[?" + IntToStr(n) + u"?]";
    result.append(S, from, p - from);
    bool before = false;  // a '$' among the three characters before the key
    for (size_t k = 1; k <= 3 && k <= result.size(); ++k)
      before = before || result[result.size() - k] == u'$';
    if (before || replacement.find(u'$') != String::npos) {
      const size_t at = result.size();  // where the key stands in the text as made so far
      result.append(S, p, String::npos);
      p = at;
      break;
    }
    result += replacement;
    ++replacements;
    from = p + std::min<size_t>(8, S.size() - p);
    p = FindKey(S, from);
  }
  while (p != String::npos && replacements < MaxReplacements) {
    Integer n = 0;
    if (!TryStrToInt(result.substr(p + 4, 4), n)) n = 65535;
    if (n == 65535) break;
    String replacement;
    if (!TranslateByCode(n, replacement)) replacement = u"[?" + IntToStr(n) + u"?]";
    result.replace(p, std::min<size_t>(8, result.size() - p), replacement);
    ++replacements;
    // The text before the replacement holds no key: the next one begins in the replacement or
    // after it, or reaches into it from at most three characters before.
    p = FindKey(result, p >= 3 ? p - 3 : 0);
  }
  return result;
}

bool SetThreadTranslator(TTranslate* ATranslate) {
  EngineContext().Translator = ATranslate;
  return true;
}

String TranslateStr(const String& S) {
  TTranslate* t = EngineContext().Translator;
  return t ? t->TranslateStr(S) : UnmarkVerbatim(S);
}

void TranslateStrings(TStrings* AStrings) {
  if (!AStrings) return;
  // A line without a key, when nothing else translates, stays as it is.
  TTranslate* t = EngineContext().Translator;
  const bool keysOnly = t && !t->OnTranslate;
  for (int i = 0; i < AStrings->Count(); ++i) {
    const String& line = AStrings->Get(i);
    if (keysOnly && FindKey(line, 0) == String::npos && !HasVerbatimMarks(line)) continue;
    AStrings->Put(i, TranslateStr(line));
  }
}

String TranslateByLookup(const String& S, const TTextLookup& lookup) {
  String result = S;
  size_t p = result.find(kPrefix);
  int replacements = 0;
  while (p != String::npos && replacements < TTranslate::MaxReplacements) {
    String name = result.substr(p + 1, 7);
    String value;
    String replacement;
    if (lookup(name, value)) {
      if (value.size() >= 2)
        value = value.substr(1, value.size() - 2);
      else
        value.clear();
      replacement = StringReplace(value, u"\\n", u"\r\n", rfReplaceAll | rfIgnoreCase);
      replacement = StringReplace(replacement, u"\\\"", u"\"", rfReplaceAll | rfIgnoreCase);
      replacement = StringReplace(replacement, u"\\\\", u"\\", rfReplaceAll | rfIgnoreCase);
    } else {
      replacement = u"[?" + name + u"?]";
    }
    result.replace(p, std::min<size_t>(8, result.size() - p), replacement);
    ++replacements;
    p = result.find(kPrefix);
  }
  return result;
}

void TranslateApplication() {
  ApplicationTitle = TranslateStr(ApplicationTitle);
  ApplicationHint = TranslateStr(ApplicationHint);
  for (auto& c : MsgDlgButtonCaptions()) c = TranslateStr(c);
  for (auto& c : MsgDlgCaptions()) c = TranslateStr(c);
}

Word TranslatedMessageDlg(const String& Msg, Integer DlgType, Cardinal Buttons, Integer HelpCtx) {
  return ShowMsgDlg(TranslateStr(Msg), DlgType, Buttons, HelpCtx);
}

void TranslatedShowMessage(const String& Msg) {
  TranslatedMessageDlg(Msg, mtInformation, MsgDlgBit(mbOK), 0);
}

void TranslatedErrorMessage(const String& Msg) {
  TranslatedMessageDlg(Msg, mtError, MsgDlgBit(mbOK), 0);
}

bool ConfirmLoss(const String& Msg) {
  return TranslatedMessageDlg(Msg, mtConfirmation, mbYesNo | MsgDlgDefault(mbNo), 0) == mrYes;
}

String QuestionList(const std::vector<String>& ANames, size_t AShown) {
  String out;
  for (size_t i = 0; i < ANames.size() && i < AShown; ++i) out += u"\r\n" + ANames[i];
  if (ANames.size() > AShown) out += u"\r\n$QVT7600 " + IntToStr(Int64(ANames.size() - AShown));
  return out;
}

void SetHtmlHelpHandler(THtmlHelpHandler handler) { HtmlHelp() = std::move(handler); }
bool HasHtmlHelpHandler() { return bool(HtmlHelp()); }

Integer DynHtmlHelpA(void* window, const AnsiString& file, Cardinal command, uintptr_t data) {
  try {
    auto& h = HtmlHelp();
    if (!h) return -1;
    return h(window, file, command, data);
  } catch (...) {
    return -1;
  }
}

void ShowHelpTopic(const String& ATopic) {
  String target = ShellSettings().ProgramFolder + u"qvt_" + AnsiLowerCase(LanguageCode) + u".chm";
  if (!ATopic.empty()) target += u"::/" + ATopic + u".htm";
  DynHtmlHelpA(nullptr, StringToAnsi(target), HH_DISPLAY_TOPIC, 0);
}
