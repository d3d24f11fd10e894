/*
 * Turns file facts and texts into pieces of HTML and XML, encodes finished reports as bytes and
 * opens web lookups for a file. Texts share one set of escaping rules, to which the HTML form adds
 * the dollar sign. A report goes out in the ANSI code page when that page has a charset name and
 * can hold the text, otherwise in UTF-8; the page chosen is handed back, since the prefix is made
 * for it. Lookups build a URL from shared host names, and a blank host gives an empty URL, which
 * is not opened.
 */
#include "core/zHTMLXML.h"

#include <algorithm>
#include <cstddef>

#include "core/zFileCache.h"
#include "core/zHash.h"
#include "core/zMsgDlg.h"
#include "core/zPEFile.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "core/zVersionInfo.h"
#include "platform/WinFile.h"
#include "platform/WinShell.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

TXMLFileScanHandler gScanHandler = nullptr;

// The result tells whether the file could be read, the flags what it is: a plain text file gives
// true with all flags false. The flags count only when the result is true, as an exception can
// leave them half set.
bool PEFacts(const String& FileName, bool& IsPE, bool& Is64, bool& IsDLL) {
  IsPE = Is64 = IsDLL = false;
  try {
    TPEFile pe;
    if (pe.LoadFromFile(FileName)) {
      IsPE = true;
      Is64 = pe.Is64();
      IsDLL = pe.IsDLL();
      return true;
    }
    TFileStream f(FileName, fmOpenRead | fmShareDenyNone);  // readable, not a PE file
    return true;
  } catch (...) {
    return false;
  }
}

// A blank name, a missing file and a folder all give false. For a folder fa has been filled
// nevertheless, so it may be used only after true.
bool FileFacts(const String& FileName, win::WIN32_FILE_ATTRIBUTE_DATA& fa) {
  if (Trim(FileName).empty()) return false;
  return win::GetFileAttributesExW(FileName.c_str(), win::GetFileExInfoStandard, &fa) &&
         !(fa.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// Gives four letters in fixed order, upper case for a set attribute: a hidden system file without
// the other two is "rSaH". GetHTMLFileInfo relies on the case to pick what it highlights.
String Letters(win::DWORD a) {
  String s;
  s += (a & win::FILE_ATTRIBUTE_READONLY) ? u'R' : u'r';
  s += (a & win::FILE_ATTRIBUTE_SYSTEM) ? u'S' : u's';
  s += (a & win::FILE_ATTRIBUTE_ARCHIVE) ? u'A' : u'a';
  s += (a & win::FILE_ATTRIBUTE_HIDDEN) ? u'H' : u'h';
  return s;
}

// The name holds national letters: the locale's case mapping differs from the ASCII one.
bool HasNationalLetters(const String& FileName) {
  // Both directions are needed: a name already in lower case passes the first test unchanged, and
  // only its upper-case form shows the difference.
  return AnsiLowerCase(FileName) != LowerCase(FileName) ||
         AnsiUpperCase(FileName) != UpperCase(FileName);
}

// The value goes in as it stands, so free text must pass XMLStr first; a quote in it would end the
// attribute early.
String Attr(const String& name, const String& value) { return name + u"=\"" + value + u"\""; }

void Add(String& out, const String& piece) {
  if (!out.empty()) out += u" ";
  out += piece;
}

// True means that a URL was handed to the shell, not that a browser opened: the result of
// ShellExecuteW is not looked at.
bool OpenURL(const String& url, const char16_t* verb) {
  if (url.empty()) return false;
  win::ShellExecuteW(nullptr, verb, url.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
  return true;
}

bool OpenSearch(int engine, const String& FileName) {
  if (Trim(FileName).empty()) return false;
  return OpenURL(WebSearchURL(engine, FileName), u"OPEN");
}

}  // namespace

// Control characters other than line feed and carriage return, so a tab too, become one space.
// Half of a surrogate pair does as well, because a single unit cannot show its partner; whole
// pairs are handled by EscapeEntities.
String EscapeXMLChar(char16_t Ch) {
  switch (Ch) {
    case u'&':
      return u"&amp;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    case u'"':
      return u"&quot;";
    case u'\'':
      return u"&apos;";
    default:
      break;
  }
  const bool allowed =
      Ch == 0x0A || Ch == 0x0D ||
      (Ch >= 0x20 && Ch != 20 && !(Ch >= 0xD800 && Ch <= 0xDFFF) && Ch != 0xFFFE && Ch != 0xFFFF);
  return allowed ? String(1, Ch) : String(u" ");
}

namespace {

// The character stays as it is in an escaped text (a surrogate pair is looked at by the caller).
inline bool PlainXMLChar(char16_t c) {
  // Must accept nothing that AppendEscapedFrom would change, because the callers copy the run of
  // plain characters without another look. Surrogates are refused, which sends the text to the
  // slower path where pairs are checked.
  if (c >= 0x20 && c < 0xD800)
    return c != u'&' && c != u'<' && c != u'>' && c != u'"' && c != u'\'';
  return c == 0x0A || c == 0x0D || (c >= 0xE000 && c != 0xFFFE && c != 0xFFFF);
}

}  // namespace

namespace {

// The escaped form of S[i..] appended to out.
void AppendEscapedFrom(String& out, StringView S, size_t i) {
  for (; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 &&
        S[i + 1] <= 0xDFFF) {
      // Both halves are copied and i steps over the second. A lone half fails the test above and
      // ends as a space: D83D followed by "a" gives " a".
      out += c;
      out += S[++i];
      continue;
    }
    // EscapeXMLChar, character by character without a text for each.
    switch (c) {
      case u'&':
        out += u"&amp;";
        continue;
      case u'<':
        out += u"&lt;";
        continue;
      case u'>':
        out += u"&gt;";
        continue;
      case u'"':
        out += u"&quot;";
        continue;
      case u'\'':
        out += u"&apos;";
        continue;
      default:
        break;
    }
    const bool allowed = c == 0x0A || c == 0x0D ||
                         (c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF);
    out += allowed ? c : u' ';
  }
}

}  // namespace

String EscapeEntities(const String& S) {
  // Most texts hold nothing to escape: they are copied as they are.
  size_t i = 0;
  while (i < S.size() && PlainXMLChar(S[i])) ++i;
  if (i == S.size()) return S;
  String out;
  out.reserve(S.size() + 16);
  // For "A&B" the scan stops at i = 1: "A" is copied here and the rest, from the "&" on, is
  // escaped, giving "A&amp;B".
  out.append(S, 0, i);
  AppendEscapedFrom(out, S, i);
  return out;
}

// Gives the same text as AOut += XMLStr(S), but outside Base64 mode it writes straight into AOut
// and saves a temporary string per value.
void AppendXMLStr(String& AOut, const String& S) {
  if (ShellSettings().XMLBase64Mode) {
    AOut += XMLStr(S);
    return;
  }
  size_t i = 0;
  while (i < S.size() && PlainXMLChar(S[i])) ++i;
  AOut.append(S, 0, i);
  AppendEscapedFrom(AOut, S, i);
}

String XMLStr(const String& S) {
  // The Base64 alphabet holds none of the five escaped characters, so the result needs no
  // escaping. The text is reduced to ANSI bytes first.
  if (ShellSettings().XMLBase64Mode) return AnsiToString(EncodeBase64(StringToAnsi(S)));
  return EscapeEntities(S);
}

// The dollar sign is encoded because "$QVT" begins a text key: data that happens to hold one must
// not be translated. This has to follow EscapeEntities; done before it, the "&" of "&#36;" would
// itself be escaped.
String EscapeHTMLData(const String& S) {
  String r = EscapeEntities(S);
  if (r.find(u'$') == String::npos) return r;
  String out;
  out.reserve(r.size() + 16);
  for (char16_t c : r) {
    if (c == u'$')
      out += u"&#36;";
    else
      out += c;
  }
  return out;
}

// With Escape false S must already be markup, since it goes out unchanged. Blank text becomes a
// non-breaking space in either case.
String HTMLCellText(const String& S, bool Escape) {
  if (Trim(S).empty()) return u"&nbsp;";
  return Escape ? EscapeHTMLData(S) : S;
}

String HTMLScrollText(const String& S) {
  String r = EscapeHTMLData(S);
  // The length before escaping decides: 500 characters stay plain, 501 get the scroll box, and 200
  // "&" stay plain although they grow to 1000 characters.
  if (S.size() > 500) r = u"<div class=\"scroll_st\">" + r + u"</div>";
  return r;
}

// Breaks are dropped, not replaced by a space, so words on two lines are joined: "a", CR, LF, "b"
// gives "ab".
String RemoveCRLF(const String& S) {
  String r;
  for (char16_t c : S)
    if (c != u'\r' && c != u'\n') r += c;
  return r;
}

String GetFileAttrLetters(const String& FileName) {
  win::WIN32_FILE_ATTRIBUTE_DATA fa;
  if (!FileFacts(FileName, fa)) return String();
  return Letters(fa.dwFileAttributes);
}

// The result still holds "$QVT" keys for a later translation. An exception is swallowed and what
// was gathered up to then is returned; for a missing file the note on national letters can still
// follow.
String GetHTMLFileInfo(const String& FileName, const String& Separator) {
  String s;
  try {
    win::WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!FileFacts(FileName, fa)) {
      AppendWithSeparator(s, u"$QVT0676", Separator);
    } else {
      // The high half counts units of 4 GB: high 1 and low 0 make 4294967296 bytes, shown as
      // 4194304 KB. The cast must come before the shift, which would otherwise exceed the 32 bits
      // of the type.
      const uint64_t size = (uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
      AppendWithSeparator(s, FormatFloat(u"0.00", double(size) / 1024.0) + u" $QVT1191", Separator);
      String letters = Letters(fa.dwFileAttributes);
      String shown;
      for (char16_t c : letters) {
        if (c == u'S' || c == u'H')
          shown += u"<b><font color=red>" + String(1, c) + u"</font></b>";
        else
          shown += c;
      }
      AppendWithSeparator(s, shown, u", ");
      // A TDateTime counts days, so this is 14 days ago. Later dates, future ones included, are
      // shown in red; file times are turned into local time first because Now() is local.
      const TDateTime limit = Now() - 14;
      auto dateText = [&](const win::FILETIME& ft) {
        const TDateTime t = FileTimeToLocalDateTime(ft);
        String text = DateTimeToStr(t);
        if (t > limit) text = u"<b><font color=red>" + text + u"</font></b>";
        return text;
      };
      AppendWithSeparator(s, u"$QVT1015: " + dateText(fa.ftCreationTime), Separator);
      AppendWithSeparator(s, u"$QVT0295: " + dateText(fa.ftLastWriteTime), Separator);
    }
    if (HasNationalLetters(FileName)) AppendWithSeparator(s, u"$QVT0306", Separator);
  } catch (...) {
  }
  return s;
}

// Builds attributes for an XML element, separated by spaces. Each group has its own try block, so
// a failure in one keeps the attributes already added and lets the next groups run. The name check
// and the PE check run even when the file's attributes could not be read.
String GetXMLFileInfo(const String& FileName, bool WithCheckResult) {
  const String name = Trim(FileName);
  String out;
  if (name.empty()) return out;
  win::WIN32_FILE_ATTRIBUTE_DATA fa;
  if (FileFacts(name, fa)) {
    try {
      if (WithCheckResult)
        Add(out, Attr(u"CheckResult", IntToStr(CachedCheckFileSign(name, true, false))));
      const uint64_t size = (uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
      Add(out, Attr(u"Size", UIntToStr(size)));
      Add(out, Attr(u"Attr", Letters(fa.dwFileAttributes)));
      Add(out, Attr(u"CreateDate", DateTimeToStr(FileTimeToLocalDateTime(fa.ftCreationTime))));
      Add(out, Attr(u"ChangeDate", DateTimeToStr(FileTimeToLocalDateTime(fa.ftLastWriteTime))));
      Add(out, Attr(u"MD5", CachedCalkFileMD5(name, false)));
      // The cache record has no field for this digest, so unlike the MD5 it is asked for on every
      // call while the option is on.
      if (ShellSettings().SHA1) Add(out, Attr(u"SHA1", CalkFileSHA1(name)));
    } catch (...) {
    }
    if (ShellSettings().SignCheck) {
      try {
        TSignCheckResult info;
        if (CachedGetFileSignInfo(name, info, false)) {
          Add(out, Attr(u"Signed", u"1"));
          Add(out, Attr(u"SignN", XMLStr(info.Signer.Name)));
          Add(out, Attr(u"SignS", XMLStr(info.Signer.Subj)));
        }
      } catch (...) {
      }
    }
    try {
      TVersionInfo vi(name);
      auto piece = [&](const char16_t* attr, const String& value) {
        if (!value.empty()) Add(out, Attr(attr, XMLStr(value)));
      };
      piece(u"Vendor", vi.CompanyName());
      piece(u"Product", vi.ProductName());
      piece(u"OFN", vi.OriginalFilename());
      const TLongVersion v = vi.FileLongVersion();
      // Each 32-bit half packs two 16-bit numbers: a VersionMS of 0x000A0002 gives "10.2". Unlike
      // the texts above, the version is written even when it is 0.0.0.0.
      Add(out, Attr(u"Ver", Format(u"%d.%d.%d.%d", {v.VersionMS >> 16, v.VersionMS & 0xFFFF,
                                                    v.VersionLS >> 16, v.VersionLS & 0xFFFF})));
    } catch (...) {
    }
  }
  if (HasNationalLetters(name)) Add(out, Attr(u"NationalName", u"Y"));
  try {
    bool isPE = false, is64 = false, isDLL = false;
    // An installed handler replaces PEFacts entirely; there is no second try when it returns
    // false.
    const bool read =
        gScanHandler ? gScanHandler(name, isPE, is64, isDLL) : PEFacts(name, isPE, is64, isDLL);
    if (read) {
      if (isPE) Add(out, Attr(u"IsPE", u"1"));
      if (isPE && is64) Add(out, Attr(u"IsPE64", u"1"));
      if (isPE && isDLL) Add(out, Attr(u"IsDLL", u"1"));
    }
  } catch (...) {
  }
  return out;
}

// The page is settled by a trial conversion whose bytes are thrown away. A page without a charset
// name is refused as well, since the report could not declare it.
Cardinal ReportCodePage(const String& AText, bool AUTF8) {
  if (AUTF8) return CP_UTF8;
  const Cardinal cp = GetAnsiCodePage();
  AnsiString bytes;
  if (CodePageCharsetName(cp).empty() || !TryStringToCodePage(AText, cp, bytes)) return CP_UTF8;
  return cp;
}

String ReportCharset(Cardinal ACodePage) { return UTF8ToString(CodePageCharsetName(ACodePage)); }

// The fit is not tested here: ACodePage should be the page that ReportCodePage chose for this very
// text.
TBytes EncodeReportText(const String& AText, Cardinal ACodePage) {
  if (ACodePage == CP_UTF8) return EncodeText(AText, TEncoding::UTF8);
  const AnsiString bytes = StringToCodePage(AText, ACodePage);
  return TBytes(bytes.begin(), bytes.end());
}

// Makes the same choice as ReportCodePage but keeps the bytes of the trial, so the text is
// converted once. ACodePage is set on both paths.
TBytes EncodeReportTextIn(const String& AText, bool AUTF8, Cardinal& ACodePage) {
  if (!AUTF8) {
    const Cardinal cp = GetAnsiCodePage();
    AnsiString bytes;
    if (!CodePageCharsetName(cp).empty() && TryStringToCodePage(AText, cp, bytes)) {
      ACodePage = cp;
      return TBytes(bytes.begin(), bytes.end());
    }
  }
  ACodePage = CP_UTF8;
  return EncodeText(AText, TEncoding::UTF8);
}

// ACodePage must be the page ABytes were encoded in, as the two parts are joined byte by byte.
TBytes PrefixReportBytes(const String& APrefix, Cardinal ACodePage, const TBytes& ABytes) {
  TBytes out = EncodeReportText(APrefix, ACodePage);
  // A UTF-8 text begins with its mark once: the one of the prefix.
  const size_t skip = ACodePage == CP_UTF8 && ABytes.size() >= 3 && ABytes[0] == 0xEF &&
                              ABytes[1] == 0xBB && ABytes[2] == 0xBF
                          ? 3
                          : 0;
  out.insert(out.end(), ABytes.begin() + std::ptrdiff_t(skip), ABytes.end());
  return out;
}

// The prefix is a callback because the page is known only after the body has been converted. Its
// own text is not tried against the page, so it should hold characters that every page can show.
TBytes EncodeReportWithPrefix(const String& AText, bool AUTF8,
                              const std::function<String(Cardinal)>& APrefix, Cardinal& ACodePage) {
  auto joined = [&](Cardinal APage, std::string_view ABody) {
    ACodePage = APage;
    // The prefix's bytes begin a UTF-8 text with its mark; the body follows without one.
    TBytes out = EncodeReportText(APrefix(APage), APage);
    out.reserve(out.size() + ABody.size());
    out.insert(out.end(), ABody.begin(), ABody.end());
    return out;
  };
  if (!AUTF8) {
    const Cardinal cp = GetAnsiCodePage();
    AnsiString bytes;
    if (!CodePageCharsetName(cp).empty() && TryStringToCodePage(AText, cp, bytes))
      return joined(cp, bytes);
  }
  return joined(CP_UTF8, UTF8Encode(AText));
}

TBytes EncodeReportLinesWithPrefix(const TStrings& ALines, bool AUTF8,
                                   const std::function<String(Cardinal)>& APrefix,
                                   Cardinal& ACodePage) {
  // The pieces Text joins: each line and the line break after it (after the last one only when
  // the list ends with one). A code page converts character by character, so the pieces' bytes
  // joined are the text's.
  const int n = ALines.Count();
  size_t chars = 0;
  for (const String& line : ALines) chars += line.size() + ALines.LineBreak.size();
  // Hands over the pieces in order and stops at the first one refused. Lines "a" and "b" without a
  // trailing break give "a", break, "b".
  auto each = [&](auto&& AOnPiece) {
    int i = 0;
    for (const String& line : ALines) {
      if (!AOnPiece(StringView(line))) return false;
      ++i;
      if ((ALines.TrailingLineBreak || i < n) && !AOnPiece(StringView(ALines.LineBreak)))
        return false;
    }
    return true;
  };
  auto withPrefix = [&](Cardinal APage, TBytes&& ABody) {
    ACodePage = APage;
    const TBytes head = EncodeReportText(APrefix(APage), APage);
    ABody.insert(ABody.begin(), head.begin(), head.end());
    return std::move(ABody);
  };
  if (!AUTF8) {
    const Cardinal cp = GetAnsiCodePage();
    if (!CodePageCharsetName(cp).empty()) {
      TBytes body;
      body.reserve(chars + 8192);
      AnsiString bytes;
      const bool all = each([&](StringView APiece) {
        if (!TryStringToCodePage(APiece, cp, bytes)) return false;
        body.insert(body.end(), bytes.begin(), bytes.end());
        return true;
      });
      // If a piece did not fit, the partly filled body is dropped and the UTF-8 pass below starts
      // again from the first line.
      if (all) return withPrefix(cp, std::move(body));
    }
  }
  TBytes body;
  body.reserve(chars + chars / 8 + 8192);
  each([&](StringView APiece) {
    const std::string bytes = UTF8Encode(APiece);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return true;
  });
  return withPrefix(CP_UTF8, std::move(body));
}

TReportBytes::TReportBytes(bool AUTF8) : FTryAnsi(!AUTF8) {
  if (!FTryAnsi) return;
  FPage = GetAnsiCodePage();
  if (CodePageCharsetName(FPage).empty()) {
    FTryAnsi = false;
    return;
  }
  String ascii;
  for (char16_t c = 0; c < 128; ++c) ascii += c;
  AnsiString bytes;
  // One buffer can serve both encodings only if the page maps all 128 ASCII characters to the same
  // bytes. If it does not, FAscii is false and the ANSI bytes are kept apart from the first piece
  // on.
  FAsciiSame = TryStringToCodePage(ascii, FPage, bytes) && bytes.size() == 128 &&
               std::equal(bytes.begin(), bytes.end(), ascii.begin(),
                          [](char b, char16_t c) { return uint8_t(b) == c; });
  FAscii = FAsciiSame;
}

// A full block is left alone and a new one begun, so a growing report is not copied again and
// again. A piece is not split between blocks, and one above 256 KB gets a block of its own;
// DropLast depends on this.
void TReportBytes::TBlocks::Append(const char* AData, size_t ALength) {
  constexpr size_t kBlock = 256 * 1024;
  if (Blocks.empty() || Blocks.back().size() + ALength > Blocks.back().capacity()) {
    Blocks.emplace_back();
    Blocks.back().reserve(std::max(kBlock, ALength));
  }
  Blocks.back().insert(Blocks.back().end(), AData, AData + ALength);
  Size += ALength;
}

// Cuts from the last block alone, so ALength may not exceed what the last Append brought.
void TReportBytes::TBlocks::DropLast(size_t ALength) {
  if (Blocks.empty()) return;
  const size_t n = std::min(ALength, Blocks.back().size());
  Blocks.back().resize(Blocks.back().size() - n);
  Size -= n;
}

void TReportBytes::TBlocks::MoveTo(TBytes& AOut) {
  AOut.reserve(AOut.size() + Size);
  for (TBytes& b : Blocks) {
    AOut.insert(AOut.end(), b.begin(), b.end());
    // The swap frees each block as soon as it is copied, which lowers the memory held while a
    // large report is joined.
    TBytes().swap(b);
  }
  Blocks.clear();
  Size = 0;
}

// Feeds two bodies at once: UTF-8 for every piece, as the fallback, and ANSI for as long as the
// page can hold the text. While all is ASCII, the UTF-8 bytes stand for both.
void TReportBytes::Add(StringView APiece) {
  std::string& utf8 = FPiece;
  utf8.clear();
  AppendUTF8(utf8, APiece);
  FBreakUtf8 = utf8.size();
  FUtf8.Append(utf8.data(), utf8.size());
  if (!FTryAnsi) return;
  // Every character above 127 takes two bytes or more in UTF-8.
  const bool ascii = utf8.size() == APiece.size();
  if (ascii && FAscii) {
    FBreakAnsi = utf8.size();
    return;
  }
  if (FAscii) {
    // The first character above 127: the ANSI bytes part from the UTF-8 ones from here.
    for (const TBytes& block : FUtf8.Blocks)
      FAnsi.Append(reinterpret_cast<const char*>(block.data()), block.size());
    // FUtf8 already holds the current piece in its UTF-8 form, which is cut off again here. After
    // "ab", a piece "é" leaves 61 62 C3 A9 to copy; the last two bytes go, and the page's own form
    // is appended below.
    FAnsi.DropLast(utf8.size());
    FAscii = false;
  }
  AnsiString bytes;
  if (!TryStringToCodePage(APiece, FPage, bytes)) {
    // One misfit gives up the page for the whole report. Nothing has to be converted again, as
    // FUtf8 has received every piece.
    FTryAnsi = false;
    FAnsi = TBlocks();
    return;
  }
  FBreakAnsi = bytes.size();
  FAnsi.Append(bytes.data(), bytes.size());
}

// Adds a break after each line, the last included, and empties the list, so a long report can be
// delivered in parts. Finish takes the final break away if it is not wanted.
void TReportBytes::Take(TStrings& ALines) {
  for (const String& line : ALines) {
    Add(line);
    Add(ALines.LineBreak);
  }
  ALines.Clear();
}

// With ATrailingBreak false the last piece added is removed, so it must be a line break, as it is
// after Take. The buffers end empty, but a page once given up stays given up for this object.
TBytes TReportBytes::Finish(const std::function<String(Cardinal)>& APrefix, bool ATrailingBreak,
                            Cardinal& ACodePage) {
  const bool ansi = FTryAnsi;
  TBlocks& body = !ansi || FAscii ? FUtf8 : FAnsi;
  if (!ATrailingBreak) body.DropLast(ansi ? FBreakAnsi : FBreakUtf8);
  ACodePage = ansi ? FPage : Cardinal(CP_UTF8);
  TBytes out = EncodeReportText(APrefix(ACodePage), ACodePage);
  body.MoveTo(out);
  FUtf8 = TBlocks();
  FAnsi = TBlocks();
  return out;
}

void SaveReportFile(const String& AFileName, const String& AText, Cardinal ACodePage) {
  // Encoding comes before the file is opened: fmCreate empties an existing file, which an
  // exception in the encoding would then have cost.
  const TBytes bytes = EncodeReportText(AText, ACodePage);
  TFileStream f(AFileName, fmCreate);
  if (!bytes.empty()) f.WriteBuffer(bytes.data(), Int64(bytes.size()));
}

AnsiString URLEncode(const AnsiString& S) {
  static const char* hex = "0123456789ABCDEF";
  AnsiString r;
  // The unsigned type keeps bytes above 127 positive; a signed one would make c >> 4 a negative
  // index. Byte 0xE4 becomes "%E4".
  for (unsigned char c : S) {
    if (c == ' ') {
      r += '+';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_') {
      r += char(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

TWebLookupHosts& WebLookupHosts() {
  static TWebLookupHosts hosts;
  return hosts;
}

String WebSearchURL(int Engine, const String& FileName) {
  const TWebLookupHosts& h = WebLookupHosts();
  const String& host = Engine == 1 ? h.Search1 : Engine == 2 ? h.Search2 : h.Search3;
  // An engine number outside 1 to 3 has picked Search3 above, but it is turned away here, before
  // it can index paths.
  if (Trim(host).empty() || Engine < 1 || Engine > 3) return String();
  static const char16_t* paths[] = {u"/search?hl=ru&q=", u"/yandsearch?stype=&nl=0&text=",
                                    u"/search?query="};
  return u"https://" + Trim(host) + paths[Engine - 1] +
         AnsiToString(URLEncode(StringToAnsi(Trim(FileName))));
}

namespace {

const String& WebSearchHost(int Engine) {
  const TWebLookupHosts& h = WebLookupHosts();
  return Engine == 1 ? h.Search1 : Engine == 2 ? h.Search2 : h.Search3;
}

}  // namespace

// The same condition under which WebSearchURL gives a URL, so an engine offered to the user can be
// opened.
bool WebSearchOffered(int Engine) {
  return Engine >= 1 && Engine <= 3 && !Trim(WebSearchHost(Engine)).empty();
}

String WebSearchCaption(int Engine) {
  static const char16_t* numbered[] = {u"$QVT0752", u"$QVT0754", u"$QVT0753"};
  // An engine that is not offered still gets a caption, and the clamp keeps the index in range: 0
  // takes the first text, 9 the third.
  if (!WebSearchOffered(Engine))
    return String(numbered[std::clamp(Engine, 1, 3) - 1]) + u" $QVT7103";
  return u"$QVT7102 " + Trim(WebSearchHost(Engine));
}

String WebReputationURL(const String& MD5) {
  const String host = Trim(WebLookupHosts().Reputation);
  if (host.empty()) return String();
  // The digest is hexadecimal text; anything else is encoded so that it cannot change the query.
  return u"http://" + host + u"/application?MD5=" + AnsiToString(URLEncode(StringToAnsi(MD5))) +
         u"&Lang=" + AnsiToString(URLEncode(StringToAnsi(LanguageCode)));
}

bool OpenWebSearch1(const String& FileName) { return OpenSearch(1, FileName); }
bool OpenWebSearch2(const String& FileName) { return OpenSearch(2, FileName); }
bool OpenWebSearch3(const String& FileName) { return OpenSearch(3, FileName); }

bool WebRVWShowReportByFile(const String& FileName) {
  const String md5 = CachedCalkFileMD5(FileName, false);
  // Turns away the "X" that stands for a digest that could not be computed; a whole MD5 has 32
  // digits.
  if (md5.size() <= 10) return false;
  return OpenURL(WebReputationURL(md5), nullptr);
}

bool WebRVWShowReportByMD5(const String& MD5) {
  const String md5 = Trim(MD5);
  if (md5.size() < 11) return false;
  return OpenURL(WebReputationURL(md5), nullptr);
}

namespace {

// True means that the lookup can run, in spite of the name. The host is tested first, so without
// one the user is told that and not that the digest is missing.
bool SayReputationCannotRun(bool AHasDigest, const String& AName) {
  if (Trim(WebLookupHosts().Reputation).empty())
    TranslatedMessageDlg(u"$QVT7631", mtInformation, MsgDlgBit(mbOK), 0);
  else if (!AHasDigest)
    TranslatedMessageDlg(u"$QVT7632\r\n" + AName, mtInformation, MsgDlgBit(mbOK), 0);
  else
    return true;
  return false;
}

}  // namespace

bool LookUpReputationOfFile(const String& FileName) {
  // Without a host the file is not read for its digest. The empty text does no harm, because the
  // missing host is reported before the digest is looked at.
  const String md5 =
      Trim(WebLookupHosts().Reputation).empty() ? String() : CachedCalkFileMD5(FileName, false);
  if (!SayReputationCannotRun(md5.size() > 10, FileName)) return false;
  return WebRVWShowReportByMD5(md5);
}

bool LookUpReputationOfMD5(const String& MD5, const String& AName) {
  if (!SayReputationCannotRun(Trim(MD5).size() > 10, AName)) return false;
  return WebRVWShowReportByMD5(MD5);
}

// The handler is one for the whole process; null brings back the built-in PEFacts.
void SetXMLFileScanHandler(TXMLFileScanHandler Handler) { gScanHandler = Handler; }
bool HasXMLFileScanHandler() { return gScanHandler != nullptr; }
