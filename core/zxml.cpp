/*
 * Turns XML text into a tree of tokens and lets callers find elements by path and read their
 * attributes as typed values. ParseXML walks the text once and hands the pieces to AddTag and
 * AddTagText, which hang new tokens under FCurrentXMLNode; an opening tag moves that pointer down,
 * a matching closing tag moves it up. The token constructor fills the name and parameters that the
 * Read methods and SearchToken later use. A closing tag that does not match is reported through
 * OnXMLDebug and parsing goes on, while exceeding MaxTokens or MaxDepth ends it with FLastError
 * set.
 */
#include "core/zxml.h"

#include <charconv>
#include <cmath>

#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

bool IsBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The tag text up to its first blank, trimmed, without one leading and one trailing "/".
String TagName(const String& ATagText) {
  size_t end = 0;
  while (end < ATagText.size() && !IsBlank(ATagText[end])) ++end;
  String s = Trim(ATagText.substr(0, end));
  if (!s.empty() && s.front() == u'/') s.erase(0, 1);
  if (!s.empty() && s.back() == u'/') s.pop_back();
  return s;
}

String NormName(const String& s) { return AnsiUpperCase(Trim(s)); }

// The value of the first "name=value" line whose name equals AName ignoring case.
bool FindParam(const std::vector<String>& params, const String& AName, String& value) {
  for (const String& line : params) {
    size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    // Splitting at the first "=" is right because ParseParams never stores a name containing one:
    // q="a=b" is kept as q=a=b and reads back as a=b. With duplicate names the first wins.
    if (AnsiSameText(line.substr(0, eq), AName)) {
      value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

bool ParseInteger(const String& v, Integer& out) {
  if (v.size() > 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X')) {
    uint64_t acc = 0;
    for (size_t i = 2; i < v.size(); ++i) {
      char16_t c = v[i];
      int d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
      else
        return false;
      acc = acc * 16 + d;
      // Checking after each digit keeps acc within 32 bits before the next multiplication, so long
      // input cannot wrap the 64-bit sum. 0xFFFFFFFF still passes and becomes -1 in the cast
      // below.
      if (acc > 0xFFFFFFFFull) return false;
    }
    out = static_cast<Integer>(static_cast<uint32_t>(acc));
    return true;
  }
  return TryStrToInt(v, out);
}

}  // namespace

// ---- TXMLTokenList ----

TXMLTokenList::~TXMLTokenList() { Clear(); }

// The list owns the token; the returned pointer stays valid while the list grows, since only the
// owning pointers move. FCurrentXMLNode and the parent links rely on that.
TXMLToken* TXMLTokenList::Add(std::unique_ptr<TXMLToken> token) {
  FTokenList.push_back(std::move(token));
  return FTokenList.back().get();
}

TXMLToken* TXMLTokenList::GetToken(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FTokenList[static_cast<size_t>(index)].get();
}

void TXMLTokenList::Clear() { FTokenList.clear(); }

// Returns the first match in document order, ignoring case. Comments, CDATA and text can be found
// too, under the fixed names their constructor gives them.
TXMLToken* TXMLTokenList::GetTokenByName(const String& AName) const {
  String name = NormName(AName);
  for (const auto& t : FTokenList)
    if (AnsiUpperCase(t->TokenName()) == name) return t.get();
  return nullptr;
}

// ---- TXMLToken ----

TXMLToken::TXMLToken(TXMLToken* AParentToken, TXmlTokenType ATokenType, const String& ATagText)
    : FParentToken(AParentToken), FTokenType(ATokenType) {
  switch (ATokenType) {
    case xttComment:
      FTokenName = u"COMMENT";
      FText = ATagText;
      break;
    case xttCData:
      FTokenName = u"CDATA";
      FText = ATagText;
      break;
    case xttText:
      FTokenName = u"TEXT";
      FText = ATagText;
      break;
    // Document type and entity tokens keep just their first word as the name; the rest of their
    // text is not stored.
    default:
      FTokenName = TagName(ATagText);
      if (ATokenType == xttProcessingInstruction || ATokenType == xttTag) ParseParams(ATagText);
      break;
  }
}

TXMLToken::~TXMLToken() = default;

TXMLToken* TXMLToken::AddToken(TXmlTokenType ATokenType, const String& ATagText) {
  return FSubNodes.Add(std::make_unique<TXMLToken>(this, ATokenType, ATagText));
}

String TXMLToken::UpperTokenName() const { return NormName(FTokenName); }

bool TXMLToken::ParseParams(const String& ATagText) {
  FParams.clear();
  String s = Trim(ATagText);
  if (s.empty() || s.front() == u'/') return false;
  if (s.back() == u'/') s.pop_back();
  // Drop the name: everything up to and including the first blank.
  size_t b = 0;
  while (b < s.size() && !IsBlank(s[b])) ++b;
  if (b >= s.size()) return true;
  s = Trim(s.substr(b + 1));
  if (s.empty()) return true;
  size_t pos = 0;
  for (;;) {
    size_t eq = s.find(u'=', pos);
    if (eq == String::npos) break;
    String name = Trim(s.substr(pos, eq - pos));
    size_t r = eq + 1;
    while (r < s.size() && s[r] <= u' ') ++r;  // the rest, trimmed on the left
    pos = r;
    // Only quoted values are stored, and the closing quote must be the same character as the
    // opening one. For x="1" y='2' the first pass stores x=1 and leaves pos at 5, so the next name
    // is cut from " y" and trimmed to y.
    if (r < s.size() && IsQuote(s[r])) {
      size_t close = s.find(s[r], r + 1);
      if (close != String::npos) {
        FParams.push_back(name + u"=" + s.substr(r + 1, close - r - 1));
        pos = close + 1;
      }
    }
  }
  return true;
}

String TXMLToken::ReadString(const String& AName, const String& ADefVal) const {
  String v;
  return FindParam(FParams, AName, v) ? v : ADefVal;
}

Integer TXMLToken::ReadInteger(const String& AName, Integer ADefVal) const {
  String v;
  Integer r;
  if (!FindParam(FParams, AName, v) || !ParseInteger(v, r)) return ADefVal;
  return r;
}

double TXMLToken::ReadFloat(const String& AName, double ADefVal) const {
  String v;
  if (!FindParam(FParams, AName, v)) return ADefVal;
  v = Trim(v);
  if (v.empty()) return ADefVal;
  size_t dot = v.find(u'.');
  if (dot != String::npos) v[dot] = u'.';
  size_t comma = v.find(u',');
  // A decimal comma is accepted: "3,14" is read as 3.14. Just the first comma is replaced, so
  // "1,2,3" fails the full-length check below and gives the default.
  if (comma != String::npos) v[comma] = u'.';
  std::string a;
  for (char16_t c : v) {
    // Without this test the narrowing cast could turn a foreign character into a digit; U+0131
    // would become "1".
    if (c > 0x7F) return ADefVal;
    a += static_cast<char>(c);
  }
  double d = 0;
  auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), d);
  // Trailing characters make the whole value invalid, and the finite test is needed because
  // from_chars also accepts "inf" and "nan".
  if (ec != std::errc() || p != a.data() + a.size() || !std::isfinite(d)) return ADefVal;
  return d;
}

bool TXMLToken::ReadBool(const String& AName, bool ADefVal) const {
  String v;
  if (!FindParam(FParams, AName, v)) return ADefVal;
  v = Trim(v);
  if (v.empty()) return ADefVal;
  char16_t c = v[0];
  if (c == u'1' || c == u'T' || c == u't' || c == u'Y' || c == u'y') return true;
  // Other values go through the integer reader: "0" gives false, "25" gives true, and text that is
  // no number gives ADefVal.
  return ReadInteger(AName, ADefVal ? 1 : 0) != 0;
}

// Joins the direct text children, each preceded by a space, so the result for an element with text
// starts with a space. CDATA and the text of nested elements are not included.
String TXMLToken::GetFullText() const {
  if (FTokenType == xttText) return FText;
  String r;
  for (int i = 0; i < FSubNodes.Count(); ++i) {
    TXMLToken* t = FSubNodes.GetToken(i);
    if (t->TokenType() == xttText) r += u" " + t->Text();
  }
  return r;
}

// ---- TXMLParser ----

TXMLParser::~TXMLParser() { Clear(); }

// The current node points into the tree, so both are reset together. ParseXML does not call this:
// without it, a second text is added at the node where the previous one ended, and the token count
// runs on.
void TXMLParser::Clear() {
  FXMLRootToken.reset();
  FCurrentXMLNode = nullptr;
  FCurrentDepth = 0;
  FTokenCount = 0;
}

void TXMLParser::Debug(const String& Msg) {
  if (OnXMLDebug) OnXMLDebug(this, Msg);
}

// Must be called before a token is added. Exactly MaxTokens tokens are accepted, the artificial
// ROOT not counted; after that FLimitHit blocks further additions until the next ParseXML.
bool TXMLParser::CountToken() {
  if (FLimitHit) return false;
  if (++FTokenCount > MaxTokens) {
    FLimitHit = true;
    FLastError = u"Error: too many XML tokens (more than " + IntToStr(Int64(MaxTokens)) + u")";
    Debug(FLastError);
    return false;
  }
  return true;
}

bool TXMLParser::AddTag(TXmlTokenType ATokenType, const String& ATagText) {
  String s = Trim(ATagText);
  if (s.empty() || FLimitHit) return false;
  // Indexed by the token type, so the order must follow the enumeration from
  // xttProcessingInstruction to xttTag.
  static const char16_t* const labels[] = {u" xttProcInstr : ", u" xttDocType   : ",
                                           u" xttComment   : ", u" xttCData     : ",
                                           u" xttEntity    : ", u" xttTag       : "};
  if (ATokenType >= xttProcessingInstruction && ATokenType <= xttTag)
    Debug(String(labels[ATokenType]) + s);
  // ROOT is an artificial parent that lets a text have several top-level tokens. It is created by
  // the first tag, so text ahead of that finds no current node and is dropped by AddTagText.
  if (!FXMLRootToken) {
    FXMLRootToken = std::make_unique<TXMLToken>(nullptr, xttTag, u"ROOT");
    FCurrentXMLNode = FXMLRootToken.get();
    FCurrentDepth = 0;
  }
  if (ATokenType == xttTag) {
    // Tested before the leading "/" because an empty element never becomes the current node and so
    // needs no closing tag or depth check.
    if (s.back() == u'/') {
      if (!CountToken()) return false;
      FCurrentXMLNode->AddToken(xttTag, s);
    } else if (s.front() == u'/') {
      if (FCurrentXMLNode == FXMLRootToken.get()) {
        Debug(u"Error: Закрывающий тег без открывающего: " + s);
      } else if (TagName(s) != FCurrentXMLNode->TokenName()) {
        Debug(u"Error: Несоответствие закрывающего и открывающего тегов: найден \"" + TagName(s) +
              u"\", ожидался \"" + FCurrentXMLNode->TokenName() + u"\"");
      } else {
        FCurrentXMLNode = FCurrentXMLNode->ParentToken();
        --FCurrentDepth;
      }
    } else {
      // Depth is 0 at ROOT, so MaxDepth nested elements may be open and the next is refused. This
      // also bounds the recursion of the destructors that free the tree.
      if (FCurrentDepth >= MaxDepth) {
        FLimitHit = true;
        FLastError = u"Error: XML elements nested deeper than " + IntToStr(MaxDepth);
        Debug(FLastError);
        return false;
      }
      if (!CountToken()) return false;
      FCurrentXMLNode = FCurrentXMLNode->AddToken(xttTag, s);
      ++FCurrentDepth;
    }
  } else {
    if (!CountToken()) return false;
    FCurrentXMLNode->AddToken(ATokenType, s);
  }
  return true;
}

bool TXMLParser::AddTagText(const String& ATagText) {
  Debug(u"   TAG text  : " + ATagText);
  if (!FCurrentXMLNode || FLimitHit) return false;
  if (!CountToken()) return false;
  FCurrentXMLNode->AddToken(xttText, ATagText);
  return true;
}

bool TXMLParser::ParseXML(const String& AXMLText) {
  FXMLText = AXMLText;
  FLimitHit = false;
  FLastError.clear();
  // A reference, not a copy: an OnXMLDebug handler must not call ParseXML on the same parser, as
  // that would replace the text under this loop.
  const String& t = FXMLText;
  const size_t n = t.size();
  size_t p = 0;  // 0-based working position; FXmlTextPoz mirrors it 1-based
  auto skipBlanks = [&] {
    while (p < n && IsBlank(t[p])) ++p;
  };
  auto startsAt = [&](size_t at, std::u16string_view what) {
    return at + what.size() <= n && std::u16string_view(t).substr(at, what.size()) == what;
  };
  // An end marker that is missing from some position on is missing from every later one too:
  // remembering that keeps a text full of unclosed markup linear.
  size_t noGt = String::npos, noCData = String::npos, noPi = String::npos;
  auto findEnd = [&](std::u16string_view marker, size_t from, size_t& absentFrom) {
    if (absentFrom != String::npos && from >= absentFrom) return String::npos;
    size_t e = t.find(marker, from);
    if (e == String::npos) absentFrom = from;
    return e;
  };
  skipBlanks();
  while (p < n && !FLimitHit) {
    skipBlanks();
    size_t start = p;
    size_t lt = t.find(u'<', p);
    // Text after the last "<" is not stored. Blanks between two tags yield no text token either,
    // because they are skipped before start is taken.
    if (lt == String::npos) break;
    if (lt > start) AddTagText(t.substr(start, lt - start));
    // Moving past "<" first guarantees progress: when no end marker is found or the "!" keyword is
    // unknown, the loop goes on from here and reads the remainder as text.
    p = lt + 1;
    if (p < n && (t[p] == u'!' || t[p] == u'?')) {
      if (startsAt(p, u"!--")) {
        p += 3;
        size_t e = t.find(u"-->", p);
        // An unclosed comment takes the rest of the text, so this search can fail just once and
        // needs no remembered position. The clamp below keeps p within the text.
        if (e == String::npos) e = n;
        AddTag(xttComment, t.substr(p, e - p));
        p = std::min(n, e + 3);
      } else if (startsAt(p, u"![CDATA[")) {
        p += 8;
        size_t e = findEnd(u"]]>", p, noCData);
        if (e != String::npos) {
          AddTag(xttCData, t.substr(p, e - p));
          p = e + 3;
        }
      } else if (startsAt(p, u"!DOCTYPE")) {
        p += 8;
        size_t e = findEnd(u">", p, noGt);
        if (e != String::npos) {
          AddTag(xttDocumentType, t.substr(p, e - p));
          p = e + 1;
        }
      } else if (startsAt(p, u"!ENTITY")) {
        p += 7;
        size_t e = findEnd(u">", p, noGt);
        if (e != String::npos) {
          AddTag(xttEntity, t.substr(p, e - p));
          p = e + 1;
        }
      } else if (t[p] == u'?') {
        p += 1;
        size_t e = findEnd(u"?>", p, noPi);
        if (e != String::npos) {
          AddTag(xttProcessingInstruction, t.substr(p, e - p));
          p = e + 2;
        }
      }
    } else {
      size_t e = findEnd(u">", p, noGt);
      if (e != String::npos) {
        AddTag(xttTag, t.substr(p, e - p));
        p = e + 1;
      }
    }
    FXmlTextPoz = p + 1;
  }
  FXmlTextPoz = n + 1;
  FXMLText.clear();
  FXMLText.shrink_to_fit();
  return !FLimitHit;
}

bool TXMLParser::LoadAndParseXML(const String& AXMLFile) {
  TFileStream f(AXMLFile, fmOpenRead | fmShareDenyNone);
  AnsiString bytes;
  bytes.resize(static_cast<size_t>(f.Size()));
  if (!bytes.empty()) f.ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  // The bytes are converted before parsing, so an encoding named in the XML declaration has no
  // influence on the conversion.
  return ParseXML(AnsiToString(bytes));
}

// Walks a path such as CONFIG\ITEM from below ROOT, ignoring case. It follows the first match at
// each level and does not go back: if only the second CONFIG holds an ITEM, the result is null.
TXMLToken* TXMLParser::SearchToken(const String& ATagName) const {
  String path = NormName(ATagName);
  if (path.empty() || !FXMLRootToken) return nullptr;
  TXMLToken* cur = FXMLRootToken.get();
  size_t pos = 0;
  for (;;) {
    size_t sep = path.find(u'\\', pos);
    String part = path.substr(pos, sep == String::npos ? String::npos : sep - pos);
    cur = cur->SubNodes().GetTokenByName(part);
    if (!cur) return nullptr;
    if (sep == String::npos) return cur;
    pos = sep + 1;
  }
}
