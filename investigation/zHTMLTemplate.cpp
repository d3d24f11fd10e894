/*
 * Builds the HTML pieces of a report: the page head, log blocks, header cells, file details, and
 * links that write cleanup commands into a script box on the page. InitHTMLTemplate fills the
 * shared templates and colour strings once; the head functions call it themselves, while the
 * header cell and colour helpers only read what it has set. A link argument passes through layers:
 * it is prepared for a JavaScript literal, MakeScriptLink escapes it for the attribute and the
 * address, and the finished fragment is translated. The functions with an AResult parameter
 * replace its content, and an empty result means there is nothing to show.
 */
#include "investigation/zHTMLTemplate.h"

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zMsgDlg.h"
#include "core/zTranslateDB.h"
#include "investigation/zInvestigate.h"
#include "platform/WinShell.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

// The templates are null before InitHTMLTemplate and after FreeHTMLTemplate.
std::unique_ptr<TStringList> HTMLHeadTemplate;
std::unique_ptr<TStringList> HTMLHeadUTF8Template;
std::unique_ptr<TStringList> HTMLBodyTemplate;
std::unique_ptr<TStringList> HTMLScriptTemplate;

// Except for the header row colour, the colour strings hold just the quoted value, so the user
// writes the attribute name in front.
String HTMLTableAttrs;
String HTMLHeaderCellStart;
String HTMLHeaderCellEnd;
String HTMLHeaderRowColor;
String HTMLPlainRowColor;
String HTMLGoodColor;
String HTMLWarnColor;
String HTMLAlertColor;
String HTMLAttentionColor;
String HTMLTotalRowColor;
String HTMLReportTitle;
String HTMLReportFooter;

// Read when InitHTMLTemplate builds the footer: a site set later shows up there only after
// FreeHTMLTemplate and a new InitHTMLTemplate.
String HTMLProductSite;

// Switches the file, item, task and service links on. The BHO, registry and CLSID link makers do
// not ask it.
bool HTMLScriptLinks = false;
Integer HTMLLogStyle = 0;

namespace {

// The page script. Names reach it as string literals of the links; the script-language line it
// builds quotes every argument with qs(), which doubles the single quote as the script language
// wants, so no argument can end its literal in the cure script.
const char16_t* const kPageScript =
    uR"JS(<script language="JavaScript">
function add_scr_line(s, InsMode) {
 var box = document.ScriptForm.CureScript;
 var old_s = box.value;
 var t = old_s;
 if (t.length <= 5) t = "begin\r\nend.";
 if (t.substr(0, 5).toLowerCase() != "begin") t = "begin\r\n" + t;
 var p = t.lastIndexOf("end.");
 if (p < 5) { t = t + "\r\nend."; p = t.length - 4; }
 if (InsMode == 1) p = 5;
 if (t.indexOf(s) < 5) {
  if (InsMode == 0) t = t.substr(0, p) + s + "\r\n" + t.substr(p);
  else t = t.substr(0, p) + "\r\n" + s + t.substr(p);
 }
 if (t != old_s) box.value = t;
}
function add_f_line(s) {
 var box = document.FilesForm.FileList;
 if (box.value.indexOf(s) < 0) {
  if (box.value != "") box.value = box.value + "\r\n";
  box.value = box.value + s;
 }
}
function add_scr_d(s, s1) {
 if (s1 == null || s1 == "") add_scr_line(" DeleteFile(" + qs(s) + ");", 0);
 else add_scr_line(" DeleteFile(" + qs(s) + "," + qs(s1) + ");", 0);
}
function add_scr_rdv(s1, s2, s3, s_redir) {
 add_scr_line(" RegKeyParamDel(" + qs(s1) + "," + qs(s2) + "," + qs(s3) + "," + qs(s_redir) + ");", 0);
}
function add_scr_rdk(s1, s2, s_redir) {
 add_scr_line(" RegKeyDel(" + qs(s1) + "," + qs(s2) + "," + qs(s_redir) + ");", 0);
}
function del_ts(s) { add_scr_line(" DeleteSchedulerTask(" + qs(s) + ");", 0); }
function add_scr_bho(s) { add_scr_line(" DelBHO(" + qs(s) + ");", 1); }
function add_scr_clsid(s) { add_scr_line(" DelCLSID(" + qs(s) + ");", 1); }
function add_scr_dpf(s) {
 add_scr_line(" RegKeyDel(" + qs("HKLM") + "," + qs("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" + s) + ");", 1);
}
function add_scr_s1(s) { add_scr_line(" StopService(" + qs(s) + ");", 1); }
function add_scr_s2(s) { add_scr_line(" DeleteService(" + qs(s) + ");", 1); }
function add_scr_s3(s) { add_scr_line(" SetServiceStart(" + qs(s) + ", 4);", 1); }
function add_scr_s4(s) { add_scr_line(" BC_DeleteSvc(" + qs(s) + ");", 0); }
function add_scr_db(s) { add_scr_line(" BC_DeleteFile(" + qs(s) + ");", 0); }
function add_scr_k(s) { add_scr_line(" QuarantineFile(" + qs(s) + ",'');", 1); add_f_line(s); }
function add_scr_t(s) { add_scr_line(" TerminateProcessByName(" + qs(s) + ");", 1); add_f_line(s); }
function add_scr_line_q(s, InsMode) { add_scr_line(unescape(s), InsMode); }
function qs(s) {
 if (s == null) s = "";
 return "'" + String(s).replace(/'/g, "''") + "'";
}
</script>)JS";

const String kSmallFont = u"<br><font size=-2>";
// Kept apart from the rest of the line because HTMLHeadFor finds the character set line by this
// prefix.
const String kContentTypeStart = u" <META http-equiv=Content-Type ";

// The head's line that names the page's character set.
String ContentTypeLine(const String& ACharset) {
  return kContentTypeStart + u"content=\"text/html; charset=" + ACharset + u"\">";
}
const String kLinkSep = u",  ";  // a comma and two blanks

bool gReady = false;

// U+2028 and U+2029 count as controls because JavaScript long treated them as line ends, which
// would break a string literal.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029; }

String DoubleBackslashes(const String& S) {
  String r;
  r.reserve(S.size() + 8);
  for (char16_t c : S) {
    r += c;
    if (c == u'\\') r += u'\\';
  }
  return r;
}

// A prepared argument made safe for the javascript: address (which the browser percent-decodes
// before running it) and for the single-quoted HTML attribute (which it entity-decodes first),
// appended to r.
void AppendLinkArgForHref(String& r, StringView S) {
  // The characters that stay as they are go in runs.
  size_t run = 0;
  // An ordinary character just lengthens the run; an escaped one first writes the run before it
  // and starts a new one behind it. "a%b" becomes "a%25b", which the browser's address decoding
  // turns back into "a%b".
  for (size_t i = 0; i < S.size(); ++i) {
    const char16_t* escaped;
    switch (S[i]) {
      case u'%':
        escaped = u"%25";
        break;
      case u'&':
        escaped = u"&amp;";
        break;
      case u'<':
        escaped = u"&lt;";
        break;
      case u'>':
        escaped = u"&gt;";
        break;
      case u'\'':
        escaped = u"&#39;";
        break;
      case u'"':
        escaped = u"&quot;";
        break;
      case u'$':  // never read as a message key when the line is translated
        escaped = u"&#36;";
        break;
      default:
        continue;
    }
    r.append(S.substr(run, i - run));
    r += escaped;
    run = i + 1;
  }
  r.append(S.substr(run));
}

// DropControls, DoubleBackslashes and Trim in one pass, each kept quote handed to AQuote.
template <class Quote>
String PreparedLinkArg(const String& S, Quote AQuote) {
  // After the controls are dropped, the characters Trim takes from the ends are blanks.
  auto kept = [](char16_t c) { return !IsControl(c) && c != u' '; };
  // Trimming goes by controls and blanks together, so a blank hidden behind a trailing line break
  // goes too. A text of nothing else leaves b equal to e and gives an empty result, which the link
  // makers take as "no link".
  size_t b = 0, e = S.size();
  while (b < e && !kept(S[b])) ++b;
  while (e > b && !kept(S[e - 1])) --e;
  String out;
  out.reserve(e - b + 8);
  // The characters that stay as they are go in runs.
  size_t run = b;
  // With a quote handler that drops quotes, C:\a"b comes out as C:\\ab: the backslash is doubled
  // because the JavaScript literal halves it again.
  for (size_t i = b; i < e; ++i) {
    const char16_t c = S[i];
    const bool control = IsControl(c);
    if (!control && c != u'\\' && c != u'\'' && c != u'"') continue;
    out.append(S, run, i - run);
    run = i + 1;
    // A control character ends the run and leaves nothing in its place, so the texts on both sides
    // of it join.
    if (control) continue;
    if (c == u'\\')
      out += u"\\\\";
    else
      AQuote(out, c);
  }
  out.append(S, run, e - run);
  return out;
}

String Quoted(const String& S) { return u"\"" + S + u"\""; }

// Only the low eight bits count, high digit first: 0xE9 gives "E9". PercentCommand therefore
// passes the two halves of a character one after the other.
String HexByte(unsigned b) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String r;
  r += kHex[(b >> 4) & 15];
  r += kHex[b & 15];
  return r;
}

// A command as the argument of add_scr_line_q: each ASCII character as "%XX", every other one as
// "%uXXXX" (unescape() gives "%XX" the Latin-1 character of that value, so a national letter as an
// ANSI byte would come back as another letter; "%uXXXX" gives it back whatever the page's code
// page). The browser decodes the address once before the script runs and unescape() once more;
// what would end or break the literal after the first decoding (the double quote, "%", control
// characters) is encoded twice, so that only unescape() turns it back.
String PercentCommand(const String& ACommand) {
  // The first decoding leaves the command inside a JavaScript literal, where "\\" stands for one
  // backslash. So C:\a is sent as %43%3A%5C%5C%61.
  const String text = DoubleBackslashes(ACommand);
  String r;
  r.reserve(text.size() * 3);
  // The letter U+00E9 becomes %25u00E9, then %u00E9 after the address decoding, and unescape()
  // restores it. A double quote goes out as %2522 and is still %22 when the literal is read.
  // Characters beyond U+FFFF travel as their two surrogate halves.
  for (char16_t c : text) {
    if (c > 0x7F)
      r += u"%25u" + HexByte(c >> 8) + HexByte(c & 0xFF);
    else if (c == u'"' || c == u'%' || c < 0x20 || c == 0x7F)
      r += u"%25" + HexByte(c);
    else
      r += u"%" + HexByte(c);
  }
  return r;
}

// HTML's special characters escaped; with AData also "$" (a text of the machine, see EscapeHTMLData).
String EscapeLine(const String& S, bool AData);

// Insert mode 1 puts the line right after "begin", so the link clicked last stands first; mode 0
// puts it before the closing "end.", in click order. Command and caption go in unescaped: a
// command with quotes, percent signs or backslashes belongs in AddQuotedRecommendation.
void AddPlainRecommendation(String& R, const String& ACommand, Integer AInsMode,
                            const String& ACaption) {
  R += u"<li><a href='Javascript:add_scr_line(" + Quoted(ACommand) + u", " + IntToStr(AInsMode) +
       u")'>" + ACaption + u"</a>" + u"<br>";
}

void AddQuotedRecommendation(String& R, const String& ACommand, Integer AInsMode,
                             const String& ACaption) {
  // The caption is translated before it is escaped, so markup characters in the message text are
  // escaped as well.
  R += u"<li><a href='Javascript:add_scr_line_q(" + Quoted(PercentCommand(ACommand)) + u", " +
       IntToStr(AInsMode) + u")'>" + EscapeLine(TranslateStr(ACaption), false) + u"</a><br>";
}

std::unique_ptr<TStringList> LinesOf(const String& AText) {
  auto l = std::make_unique<TStringList>();
  l->SetText(AText);
  return l;
}

}  // namespace

// Slashes at the end are removed first, so a site given with or without them leads to the same
// address. A blank site gives an empty string, and the footer then carries no link.
String HTMLProductPageURL() {
  String site = Trim(HTMLProductSite);
  while (!site.empty() && site.back() == u'/') site.pop_back();
  if (site.empty()) return String();
  return site + u"/secur/qvt/";
}

// Style 0 is a plain block, 1 wraps long lines, 2 is a scrolling box. Another value is ignored and
// the current style stays.
void SetHTMLLogStyle(Integer AStyle) {
  if (AStyle >= 0 && AStyle <= 2) HTMLLogStyle = AStyle;
}

void InitHTMLTemplate() {
  // Later calls return at once, so changes made to the templates or strings in between are kept.
  if (gReady) return;
  HTMLHeadTemplate = std::make_unique<TStringList>();
  HTMLHeadTemplate->Add(u"<!-- saved from url=(0014)about:internet -->");
  HTMLHeadTemplate->Add(u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
  HTMLHeadTemplate->Add(u"<HTML>");
  HTMLHeadTemplate->Add(u"<HEAD>");
  // Only a placeholder: HTMLHeadFor replaces the whole line with one that names the page's real
  // character set.
  HTMLHeadTemplate->Add(ContentTypeLine(u"$QVT9999"));
  HTMLHeadTemplate->Add(u" <META http-equiv=\"nocache\">");
  HTMLHeadTemplate->Add(u"<style>");
  HTMLHeadTemplate->Add(u".scroll_st {overflow-x: scroll; max-width: 400px; }");
  HTMLHeadTemplate->Add(u"</style>");
  HTMLHeadTemplate->Add(u"</HEAD>");

  HTMLHeadUTF8Template = std::make_unique<TStringList>();
  // Skips the saved-from comment and the DOCTYPE, so each line moves up by two and the character
  // set line, index 4 above, lands at index 2. Adding or moving head lines means adjusting both
  // numbers.
  for (int i = 2; i < HTMLHeadTemplate->Count(); ++i)
    HTMLHeadUTF8Template->Add(HTMLHeadTemplate->Get(i));
  HTMLHeadUTF8Template->Put(2, ContentTypeLine(u"utf-8"));

  HTMLBodyTemplate = std::make_unique<TStringList>();
  HTMLBodyTemplate->Add(u"<BODY bgColor=\"#ffdfb7\">");

  // The links call functions defined in these lines, so a page with links needs them, and the
  // script form they write to as well.
  HTMLScriptTemplate = LinesOf(kPageScript);

  HTMLTableAttrs = u"cellSpacing=1 cellPadding=2 width=\"100%\" bgColor=#ffffff border=0";
  // The cell start opens a TD that the cell end leaves open, as HTML allows.
  HTMLHeaderCellStart = u"<TD align=center><b><font color=White>";
  HTMLHeaderCellEnd = u"</font></b>";
  // This one holds the complete attribute, unlike the other colours.
  HTMLHeaderRowColor = u"BgColor=\"#0000FF\"";
  HTMLPlainRowColor = u"\"#ffc06d\"";
  HTMLGoodColor = u"\"#00CC66\"";
  HTMLWarnColor = u"\"#ffc06d\"";
  HTMLAlertColor = u"\"#FF7C80\"";
  HTMLAttentionColor = u"\"#FFFF99\"";
  HTMLTotalRowColor = u"\"#00CC66\"";
  HTMLReportTitle = u"<H1 align=center>$QVT0870</H1>";
  // Escaped because the address is used twice, in the href attribute and as visible text.
  const String url = EscapeEntities(HTMLProductPageURL());
  HTMLReportFooter = url.empty() ? String(u"<p align=center>QVT 5.77</p>")
                                 : u"<p align=center>QVT 5.77 <a href=\"" + url +
                                       u"\" target=\"_blank\">" + url + u"</a></p>";
  // Set last, when every template and string is in place.
  gReady = true;
}

// Also empties the command menu in the engine context, so MakeStdRecommendations shows no extra
// section afterwards. The product site, the link switch and the log style are settings and stay as
// they are.
void FreeHTMLTemplate() {
  HTMLHeadTemplate.reset();
  HTMLHeadUTF8Template.reset();
  HTMLBodyTemplate.reset();
  HTMLScriptTemplate.reset();
  EngineContext().SysCheckMenu.clear();
  for (String* s : {&HTMLTableAttrs, &HTMLHeaderCellStart, &HTMLHeaderCellEnd, &HTMLHeaderRowColor,
                    &HTMLPlainRowColor, &HTMLGoodColor, &HTMLWarnColor, &HTMLAlertColor,
                    &HTMLAttentionColor, &HTMLTotalRowColor, &HTMLReportTitle, &HTMLReportFooter})
    s->clear();
  gReady = false;
}

bool HTMLTemplateReady() { return gReady; }

// ---- Helpers ----------------------------------------------------------------------------------

String PrepareLinkFileArg(const String& S) {
  // Dropping quotes suits names that cannot contain a double quote, such as Windows paths. A
  // single quote is lost too, so a file called it's.exe is written as its.exe.
  return PreparedLinkArg(S, [](String&, char16_t) {});  // quotes dropped
}

String PrepareLinkRegArg(const String& S) {
  // Quotes stay part of the name: written as JavaScript escapes, so that they end neither the
  // literal nor the attribute; the page script doubles the single quote for the script language.
  return PreparedLinkArg(
      S, [](String& AOut, char16_t c) { AOut += c == u'\'' ? u"\\x27" : u"\\x22"; });
}

// Adds up the lengths first, so the result is allocated once. The pieces are views, and their
// texts must live until the call returns.
String JoinPieces(std::initializer_list<StringView> APieces) {
  size_t size = 0;
  for (StringView p : APieces) size += p.size();
  String r;
  r.reserve(size);
  for (StringView p : APieces) r += p;
  return r;
}

// Adds only the attribute and address layers; escaping for the JavaScript literal is done
// beforehand by PrepareLinkFileArg or PrepareLinkRegArg. The function name and the caption go in
// as they are, so a caption may be a message key.
String MakeScriptLink(StringView AFunction, std::initializer_list<StringView> AArgs,
                      StringView ACaption) {
  // An estimate for the reservation only; arguments that grow more through escaping simply enlarge
  // the string.
  size_t size = 32 + AFunction.size() + ACaption.size();
  for (StringView a : AArgs) size += a.size() + 8;
  String r;
  r.reserve(size);
  r += u"<a href='Javascript:";
  r += AFunction;
  r += u'(';
  bool first = true;
  for (StringView a : AArgs) {
    if (!first) r += u',';
    first = false;
    r += u'"';
    AppendLinkArgForHref(r, a);
    r += u'"';
  }
  r += u")'>";
  r += ACaption;
  r += u"</a>";
  return r;
}

namespace {

// Works in a single pass, so an inserted "&amp;" is not escaped again. With AData, "a<b $c"
// becomes "a&lt;b &#36;c". Quotes stay as they are, which fits text between tags but not attribute
// values.
String EscapeLine(const String& S, bool AData) {
  String r;
  r.reserve(S.size());
  for (char16_t c : S) {
    if (c == u'&')
      r += u"&amp;";
    else if (c == u'<')
      r += u"&lt;";
    else if (c == u'>')
      r += u"&gt;";
    else if (c == u'$' && AData)  // never read as a message key when the line is translated
      r += u"&#36;";
    else
      r += c;
  }
  return r;
}

}  // namespace

String HTMLEscapeLine(const String& S) { return EscapeLine(S, true); }

// ---- Fragments --------------------------------------------------------------------------------

void LogLinesToHTML(const TStrings& ALines, String& AResult) {
  AResult.clear();
  const String br = u"\r\n";
  String body;
  // The lines go in unescaped, so markup in them takes effect; text taken from the machine has to
  // pass through HTMLEscapeLine before it gets here.
  for (int i = 0; i < ALines.Count(); ++i) body += ALines[i] + br;
  switch (HTMLLogStyle) {
    case 1:
      AResult =
          u"<PRE style=\"white-space: pre-wrap;white-space: -moz-pre-wrap;white-space: "
          u"-hp-pre-wrap; white-space: -o-pre-wrap;white-space: -pre-wrap;word-wrap: "
          u"break-word;\">" +
          br + body + u"</PRE>" + br;
      break;
    case 2:
      AResult =
          u"<div id=\"log\" style=\"height: 350px;width: 100%;overflow-x: scroll;overflow-y: "
          u"scroll;\">" +
          br + u"<PRE>" + br + body + u"</PRE>" + br + u"</div>" + br;
      break;
    default:
      AResult = u"<PRE>" + br + body + u"</PRE>" + br;
      break;
  }
}

// Needs InitHTMLTemplate to have run, otherwise the caption stands without its cell tags. The
// caption is not escaped.
String HTMLHeaderCell(const String& ACaption) {
  return HTMLHeaderCellStart + ACaption + HTMLHeaderCellEnd;
}

void AddHTMLHeaderCell(TStrings& ALines, const String& ACaption) {
  ALines.Add(HTMLHeaderCell(ACaption));
}

void HTMLHeadFor(Cardinal ACodePage, TStrings& AHead) {
  InitHTMLTemplate();
  if (ACodePage == CP_UTF8) {
    // The UTF-8 head already names its character set and is copied without translation.
    AHead.Assign(*HTMLHeadUTF8Template);
  } else {
    // Translates the shared template itself, not a copy. The character set is then put into the
    // caller's copy only, so the next page can use another code page.
    TranslateStrings(HTMLHeadTemplate.get());
    AHead.Assign(*HTMLHeadTemplate);
    for (int i = 0; i < AHead.Count(); ++i)
      if (StartsText(kContentTypeStart, AHead[i]))
        AHead.Put(i, ContentTypeLine(ReportCharset(ACodePage)));
  }
}

Cardinal AddHTMLHead(TStrings& APage, bool AUTF8) {
  InitHTMLTemplate();
  // The code page is chosen from the page text before the head is added. The caller has to save
  // with the returned code page, or the bytes will not match the character set named in the head.
  const Cardinal cp = ReportCodePage(APage.Text(), AUTF8);
  TStringList head;
  HTMLHeadFor(cp, head);
  // Inserting from the last line to the first, always at position 0, leaves the head in its own
  // order above the page.
  for (int i = head.Count() - 1; i >= 0; --i) APage.Insert(0, head[i]);
  return cp;
}

// The head stays in APage after saving, so a second call with the same page would put another one
// on top.
void SaveHTMLPage(const String& AFileName, TStrings& APage, bool AUTF8) {
  const Cardinal cp = AddHTMLHead(APage, AUTF8);
  SaveReportFile(AFileName, APage.Text(), cp);
}

void ShellOpenFile(const String& AFileName, bool AConfirm) {
  // Any answer other than Yes returns before the shell is asked to open the file.
  if (AConfirm && TranslatedMessageDlg(u"$QVT0871", mtConfirmation, mbYesNo, 0) != mrYes) return;
  win::ShellExecuteW(nullptr, u"open", AFileName.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
}

void MakeFileInfoHTML(const String& AFileName, String& AResult) {
  // AResult is emptied before the file name is used, so both must not be the same string.
  AResult.clear();
  AResult = kSmallFont + GetHTMLFileInfo(AFileName, u", ") + u"</font>";
}

void MakeItemFileInfoHTML(const TInvestigateItem& AItem, String& AResult) {
  AResult.clear();
  if (!AItem.AttrExists(u"BinFile")) return;
  String text;
  // A missing BinFileExists attribute counts as an existing file; only an explicit 0 gives the
  // short message instead of the details.
  if (AItem.AttrExists(u"BinFileExists") && AItem.GetAttrAsInt(u"BinFileExists") == 0) {
    text = u"$QVT0676";
  } else {
    const String red = u"<b><font color=red>";
    const String redEnd = u"</font></b>";
    auto add = [&](const String& piece) {
      if (!text.empty()) text += u", ";
      text += piece;
    };
    if (AItem.AttrExists(u"Size")) {
      // Read as unsigned, so a size stored as a negative Integer still shows as a large positive
      // one. 1536 bytes show as 1.50.
      const double size = double(uint32_t(AItem.GetAttrAsInt(u"Size")));
      add(FormatFloat(u"0.00", size / 1024.0) + u" $QVT1191");
    }
    if (AItem.AttrExists(u"Attr")) {
      // The letters count by position. Short texts are filled with blanks to four characters, and
      // S at index 1 and H at index 3 are set in red.
      String a = AItem.GetAttrAsString(u"Attr");
      while (a.size() < 4) a += u' ';
      String shown;
      for (size_t i = 0; i < a.size(); ++i) {
        if (i == 1 && a[i] == u'S')
          shown += red + u"S" + redEnd;
        else if (i == 3 && a[i] == u'H')
          shown += red + u"H" + redEnd;
        else
          shown += HTMLEscapeLine(String(1, a[i]));
      }
      add(shown);
    }
    // A TDateTime counts in days, so dates from the last 14 days, and those in the future, turn
    // red.
    const TDateTime limit = Now() - 14;
    auto dateText = [&](const String& name) {
      String t = HTMLEscapeLine(AItem.GetAttrAsString(name));
      if (AItem.GetAttrAsDateTime(name) > limit) t = red + t + redEnd;
      return t;
    };
    if (AItem.AttrExists(u"CreateDate")) add(u"$QVT1015: " + dateText(u"CreateDate"));
    if (AItem.AttrExists(u"ChangeDate")) add(u"$QVT0295: " + dateText(u"ChangeDate"));
    if (AItem.GetAttrAsBool(u"NationalName")) add(u"$QVT0306");
  }
  // The message keys are still untranslated here. A "$" in attribute and date values was escaped
  // above, so a later translation cannot take it for a key.
  AResult = kSmallFont + text + u"</font>";
}

void MakeFileScriptLinks(const String& AFileName, bool ATerminate, const String& AViewText,
                         String& AResult) {
  AResult.clear();
  if (!HTMLScriptLinks) return;
  const String n = PrepareLinkFileArg(AFileName);
  if (n.empty()) return;
  String r = kSmallFont + u"$QVT0988: " + MakeScriptLink(u"add_scr_k", {n}, u"$QVT0018");
  // AViewText becomes the second argument of DeleteFile in the script: "64" gives
  // DeleteFile('name','64'), while an empty text leaves the argument out.
  r += kLinkSep + MakeScriptLink(u"add_scr_d", {n, AViewText}, u"$QVT1084");
  r += kLinkSep + MakeScriptLink(u"add_scr_db", {n}, u"$QVT1094");
  if (ATerminate) r += kLinkSep + MakeScriptLink(u"add_scr_t", {n}, u"$QVT1599");
  // Translating the whole fragment last is possible because MakeScriptLink has escaped every "$"
  // in the file name.
  AResult = TranslateStr(r + u"</font>");
}

void MakeItemScriptLinks(const TInvestigateItem* AItem, Byte AFlags, String& AResult) {
  AResult.clear();
  if (!HTMLScriptLinks || !AItem) return;
  // Without an Is64 attribute the entry counts as 32-bit.
  const String view = AItem->AttrExists(u"Is64") && AItem->GetAttrAsBool(u"Is64") ? u"64" : u"32";
  if (!AItem->AttrExists(u"BinFile")) return;
  const String n = PrepareLinkFileArg(AItem->GetAttrAsString(u"BinFile"));
  if (n.empty()) return;
  String links;
  auto add = [&](const String& link) {
    if (!links.empty()) links += u", ";
    links += link;
  };
  if (AFlags & HTML_LINK_QUARANTINE) add(MakeScriptLink(u"add_scr_k", {n}, u"$QVT0018"));
  if (AFlags & HTML_LINK_DELETE) add(MakeScriptLink(u"add_scr_d", {n, view}, u"$QVT1084"));
  if (AFlags & HTML_LINK_BOOTDELETE) add(MakeScriptLink(u"add_scr_db", {n}, u"$QVT1094"));
  if (AFlags & HTML_LINK_TERMINATE) add(MakeScriptLink(u"add_scr_t", {n}, u"$QVT1599"));
  // The CLSID link appears only for an item that also has a usable BinFile, since the checks above
  // return first.
  if ((AFlags & HTML_LINK_CLSID) && AItem->AttrExists(u"CLSID")) {
    const String c = PrepareLinkFileArg(AItem->GetAttrAsString(u"CLSID"));
    if (!c.empty()) add(MakeScriptLink(u"add_scr_clsid", {c}, u"$QVT1084"));
  }
  // With no matching flag the result stays empty, without a lonely caption.
  if (links.empty()) return;
  AResult = TranslateStr(JoinPieces({kSmallFont, u"$QVT0988: ", links, u"</font>"}));
}

void MakeTaskScriptLink(const String& ATaskName, String& AResult) {
  AResult.clear();
  if (!HTMLScriptLinks) return;
  const String n = PrepareLinkFileArg(ATaskName);
  if (n.empty()) return;
  AResult = TranslateStr(kSmallFont + u"$QVT0988: " + MakeScriptLink(u"del_ts", {n}, u"$QVT1875") +
                         u"</font>");
}

// Does not look at HTMLScriptLinks: a non-empty CLSID is enough for a link.
void MakeBHOScriptLink(const String& ACLSID, String& AResult) {
  AResult.clear();
  const String c = PrepareLinkFileArg(ACLSID);
  if (c.empty()) return;
  AResult = TranslateStr(kSmallFont + u" " + MakeScriptLink(u"add_scr_bho", {c}, u"$QVT1084") +
                         u"</font>");
}

void MakeRegValueScriptLink(const String& ARoot, const String& AKey, const String& AValueName,
                            const String& ARedirection, String& AResult) {
  AResult.clear();
  const String root = PrepareLinkRegArg(ARoot);
  const String key = PrepareLinkRegArg(AKey);
  const String value = PrepareLinkRegArg(AValueName);
  // Root, key and value name are required, so a key's unnamed default value gets no link. The
  // redirection may be empty and then reaches the script command as ''.
  if (root.empty() || key.empty() || value.empty()) return;
  // The pieces are views of temporaries, which live until the end of this whole expression.
  // Storing the list of pieces in a variable first would leave them dangling.
  AResult = TranslateStr(
      JoinPieces({kSmallFont, u" ",
                  MakeScriptLink(u"add_scr_rdv",
                                 {root, key, value, PrepareLinkRegArg(ARedirection)}, u"$QVT1084"),
                  u"</font>"}));
}

void MakeRegKeyScriptLink(const String& ARoot, const String& AKey, const String& ARedirection,
                          String& AResult) {
  AResult.clear();
  const String root = PrepareLinkRegArg(ARoot);
  const String key = PrepareLinkRegArg(AKey);
  if (root.empty() || key.empty()) return;
  AResult = TranslateStr(
      kSmallFont + u" " +
      MakeScriptLink(u"add_scr_rdk", {root, key, PrepareLinkRegArg(ARedirection)}, u"$QVT1084") +
      u"</font>");
}

void MakeCLSIDScriptLink(const String& ACLSID, String& AResult) {
  AResult.clear();
  const String c = PrepareLinkFileArg(ACLSID);
  // The comparison sees the prepared text, in which a single backslash has already become two. A
  // value of just "\" or "/" gets no link.
  if (c.empty() || c == u"\\\\" || c == u"/") return;
  AResult = TranslateStr(kSmallFont + u" " + MakeScriptLink(u"add_scr_clsid", {c}, u"$QVT1084") +
                         u"</font>");
}

void MakeServiceScriptLinks(const String& AServiceName, bool IsDriver, String& AResult) {
  AResult.clear();
  if (!HTMLScriptLinks) return;
  const String n = PrepareLinkFileArg(AServiceName);
  if (n.empty()) return;
  // Drivers and services differ only in the lead text and the caption of the first link; the
  // commands are the same.
  const String first = IsDriver ? u"$QVT1602" : u"$QVT1053";
  String r = kSmallFont + (IsDriver ? u"$QVT1603: " : u"$QVT0998: ");
  r += MakeScriptLink(u"add_scr_s1", {n}, first);
  r += kLinkSep + MakeScriptLink(u"add_scr_s2", {n}, u"$QVT1084");
  r += kLinkSep + MakeScriptLink(u"add_scr_s3", {n}, u"$QVT1601");
  r += kLinkSep + MakeScriptLink(u"add_scr_s4", {n}, u"$QVT1094");
  AResult = TranslateStr(r + u"</font>");
}

// Despite its name it replaces AResult. 0 takes the good colour, 3 and above the attention colour,
// and the rest, negative values included, the warning colour: 2 gives bgColor="#ffc06d".
void AppendCheckResultColor(Integer ACheckResult, String& AResult) {
  AResult.clear();
  const String& colour = ACheckResult == 0  ? HTMLGoodColor
                         : ACheckResult < 3 ? HTMLWarnColor
                                            : HTMLAttentionColor;
  AResult = u"bgColor=" + colour;
}

void MakeStdRecommendations(String& AResult) {
  AResult.clear();
  String r = u"<ul>";
  AddPlainRecommendation(r, u"SearchRootkit(true, true);", 1, u"$QVT0499");
  AddPlainRecommendation(r, u"SetQVTGuardStatus(True);", 1, u"$QVT0110");
  AddPlainRecommendation(r, u"SetQVTPMStatus(True);", 1, u"$QVT1319");
  AddPlainRecommendation(r, u"BC_ImportDeletedList;", 0, u"$QVT0011");
  AddPlainRecommendation(r, u"BC_ImportAll;", 0, u"$QVT1747");
  AddPlainRecommendation(r, u"ExecuteSysClean;", 0, u"$QVT1144");
  // Commands with single quotes take the encoded form, because a bare quote would end the href
  // attribute.
  AddQuotedRecommendation(r, u"ExecuteWizard('TSW',2,3,true);", 0,
                          u"ExecuteWizard ('TSW',2,3,true) - $QVT1620");
  // Mode 0 lines land in click order, so clicking down the list puts BC_Activate before
  // RebootWindows.
  AddPlainRecommendation(r, u"BC_Activate;", 0, u"$QVT0010");
  AddPlainRecommendation(r, u"RebootWindows(true);", 0, u"$QVT0703");
  AddQuotedRecommendation(r, u"QuarantineFile('','');", 1, u"$QVT0162");
  AddQuotedRecommendation(r, u"BC_QrFile('');", 1, u"$QVT1164");
  AddQuotedRecommendation(r, u"DeleteFile('');", 1, u"$QVT0161");
  AddQuotedRecommendation(r, u"DelCLSID('');", 1, u"$QVT0160");
  r += u"</ul>";
  const std::vector<TScriptCmdDescr>& menu = EngineContext().SysCheckMenu;
  // The heading is written only when the engine context offers extra commands. Their text can be
  // arbitrary, so they use the encoded form too.
  if (!menu.empty()) {
    r += TranslateStr(u"$QVT0229:<ul>");
    for (const TScriptCmdDescr& d : menu) AddQuotedRecommendation(r, d.CmdText, d.AddMode, d.Name);
    r += u"</ul>";
  }
  r += u"<hr>";
  AResult = r;
}
