#include "engine/zEmailParser.h"

#include <algorithm>
#include <cstring>

#include "core/zHash.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

AnsiString DecodeQuotedPrintable(const AnsiString& s) {
  AnsiString out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 2 >= n) break;  // "=" among the last two characters ends the decoding
    const uint8_t a = uint8_t(s[i + 1]), b = uint8_t(s[i + 2]);
    if (!(a == '\r' && b == '\n')) {
      const int h = HexDigit(a), l = HexDigit(b);
      out.push_back(char(h >= 0 && l >= 0 ? h * 16 + l : 0));
    }
    i += 3;
  }
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A header value without its comments (parenthesised, nested, with backslash escapes), quoted
// strings kept as they are.
String StripComments(const String& v) {
  String out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char16_t c = v[i];
    if (c == u'\\' && i + 1 < v.size() && (quoted || depth > 0)) {
      if (depth == 0) out += v.substr(i, 2);
      ++i;
      continue;
    }
    if (depth == 0 && c == u'"') quoted = !quoted;
    if (!quoted && c == u'(') {
      ++depth;
      continue;
    }
    if (!quoted && c == u')' && depth > 0) {
      --depth;
      if (depth == 0) out += u' ';
      continue;
    }
    if (depth == 0) out += c;
  }
  return out;
}

// Text of a charset: UTF-8 as UTF-8, anything else as the system's 8-bit text.
String CharsetText(const String& charset, const AnsiString& bytes) {
  const String cs = LowerCase(Trim(charset));
  if (cs == u"utf-8" || cs == u"utf8") return UTF8ToString(bytes);
  return AnsiToString(bytes);
}

// The value of an RFC 2231 extended parameter piece: percent escapes decoded to bytes.
AnsiString PercentBytes(const String& v) {
  const AnsiString raw = StringToAnsi(v);
  AnsiString out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int h = HexDigit(uint8_t(raw[i + 1])), l = HexDigit(uint8_t(raw[i + 2]));
      if (h >= 0 && l >= 0) {
        out.push_back(char(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

// RFC 2047 encoded words (=?charset?B?...?= and =?charset?Q?...?=) decoded; blanks between two
// encoded words go.
String DecodeWords(const String& s) {
  if (s.find(u"=?") == String::npos) return s;
  String out, pendingBlank;
  bool lastWasWord = false;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, u"=?") == 0) {
      const size_t q1 = s.find(u'?', i + 2);
      const size_t q2 = q1 == String::npos ? q1 : s.find(u'?', q1 + 1);
      const size_t endw = q2 == String::npos ? q2 : s.find(u"?=", q2 + 1);
      if (endw != String::npos && q2 == q1 + 2) {
        const String charset = s.substr(i + 2, q1 - i - 2);
        const char16_t enc = char16_t(s[q1 + 1] | 0x20);
        const String text = s.substr(q2 + 1, endw - q2 - 1);
        AnsiString bytes;
        if (enc == u'b') {
          bytes = DecodeBase64(StringToAnsi(text));
        } else if (enc == u'q') {
          const AnsiString t = StringToAnsi(text);
          for (size_t k = 0; k < t.size(); ++k) {
            if (t[k] == '_') {
              bytes.push_back(' ');
            } else if (t[k] == '=' && k + 2 < t.size() && HexDigit(uint8_t(t[k + 1])) >= 0 &&
                       HexDigit(uint8_t(t[k + 2])) >= 0) {
              bytes.push_back(char(HexDigit(uint8_t(t[k + 1])) * 16 + HexDigit(uint8_t(t[k + 2]))));
              k += 2;
            } else {
              bytes.push_back(t[k]);
            }
          }
        }
        if (enc == u'b' || enc == u'q') {
          if (!lastWasWord) out += pendingBlank;
          pendingBlank.clear();
          out += CharsetText(charset.substr(0, charset.find(u'*')), bytes);
          lastWasWord = true;
          i = endw + 2;
          continue;
        }
      }
    }
    if (IsBlank(s[i])) {
      pendingBlank += s[i];
    } else {
      out += pendingBlank;
      pendingBlank.clear();
      out += s[i];
      lastWasWord = false;
    }
    ++i;
  }
  return out + pendingBlank;
}

// A structured header value: its first word (the type, lower case) and its parameters, names in
// lower case, values unquoted, RFC 2231 pieces (name*0, name*1*, ...) joined and extended values
// (name*=charset'language'text) decoded. Parameters keep their order; a name may occur twice.
struct THeaderValue {
  String type;
  std::vector<std::pair<String, String>> params;
  std::vector<String> All(const String& name) const {
    std::vector<String> v;
    for (const auto& [n, val] : params)
      if (n == name) v.push_back(val);
    return v;
  }
};

THeaderValue ParseHeaderValue(const String& value) {
  THeaderValue r;
  const String v = StripComments(value);
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < v.size() && (IsBlank(v[i]) || v[i] == u'\r' || v[i] == u'\n')) ++i;
  };
  // The first word, up to ";" (or a blank: a missing ";" before the first parameter).
  skipBlanks();
  const size_t t0 = i;
  while (i < v.size() && v[i] != u';' && !IsBlank(v[i])) ++i;
  r.type = LowerCase(v.substr(t0, i - t0));
  struct TPiece {
    String name;
    int index;  // -1: not numbered
    bool extended;
    String value;
    size_t order;
  };
  std::vector<TPiece> pieces;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == u';' || IsBlank(v[i]) || v[i] == u'\r' || v[i] == u'\n')) ++i;
    const size_t n0 = i;
    while (i < v.size() && v[i] != u'=' && v[i] != u';') ++i;
    if (i >= v.size() || v[i] != u'=') continue;
    String name = LowerCase(Trim(v.substr(n0, i - n0)));
    ++i;
    skipBlanks();
    String val;
    if (i < v.size() && v[i] == u'"') {
      ++i;
      while (i < v.size() && v[i] != u'"') {
        if (v[i] == u'\\' && i + 1 < v.size()) ++i;
        val += v[i++];
      }
      if (i < v.size()) ++i;
      // Anything up to the next ";" after the closing quote is not part of the value.
      while (i < v.size() && v[i] != u';') ++i;
    } else {
      const size_t v0 = i;
      while (i < v.size() && v[i] != u';') ++i;
      val = Trim(v.substr(v0, i - v0));
    }
    if (name.empty()) continue;
    TPiece p{name, -1, false, val, pieces.size()};
    const size_t star = name.find(u'*');
    if (star != String::npos) {
      String rest = name.substr(star + 1);
      p.name = name.substr(0, star);
      if (!rest.empty() && rest.back() == u'*') {
        p.extended = true;
        rest.pop_back();
      } else if (rest.empty()) {
        p.extended = true;
      }
      if (!rest.empty()) {
        if (rest.size() > 4 || rest.find_first_not_of(u"0123456789") != String::npos) continue;
        p.index = int(StrToIntDef(rest, 0));
      }
    }
    pieces.push_back(std::move(p));
  }
  // Plain and whole extended parameters in order; numbered pieces joined at their first piece.
  std::vector<std::pair<size_t, std::pair<String, String>>> out;
  std::vector<String> joined;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const TPiece& p = pieces[k];
    if (p.index < 0) {
      String val = p.value;
      if (p.extended) {
        const size_t a = val.find(u'\''), b = a == String::npos ? a : val.find(u'\'', a + 1);
        if (b != String::npos)
          val = CharsetText(val.substr(0, a), PercentBytes(val.substr(b + 1)));
        else
          val = AnsiToString(PercentBytes(val));
      }
      out.push_back({p.order, {p.name, val}});
      continue;
    }
    if (p.index != 0) continue;
    if (std::find(joined.begin(), joined.end(), p.name) != joined.end()) continue;
    joined.push_back(p.name);
    // The pieces of this name, 0, 1, 2, ... while they go on.
    String charset;
    AnsiString bytes;
    for (int want = 0;; ++want) {
      const TPiece* f = nullptr;
      for (const TPiece& q : pieces)
        if (q.name == p.name && q.index == want) {
          f = &q;
          break;
        }
      if (!f) break;
      String val = f->value;
      if (f->extended) {
        if (want == 0) {
          const size_t a = val.find(u'\''), b = a == String::npos ? a : val.find(u'\'', a + 1);
          if (b != String::npos) {
            charset = val.substr(0, a);
            val = val.substr(b + 1);
          }
        }
        bytes += PercentBytes(val);
      } else {
        bytes += StringToAnsi(val);
      }
    }
    out.push_back({p.order, {p.name, CharsetText(charset, bytes)}});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& o : out) r.params.push_back(std::move(o.second));
  return r;
}

// The name part of a file name that may carry folders (either separator, a drive).
String LastNameComponent(const String& name) {
  const size_t p = name.find_last_of(u"\\/:");
  return Trim(p == String::npos ? name : name.substr(p + 1));
}

// The trailing blanks of a line that may follow a boundary (transport padding).
String TrimTrailingBlanks(const String& s) {
  size_t n = s.size();
  while (n > 0 && (IsBlank(s[n - 1]) || s[n - 1] == u'\r')) --n;
  return s.substr(0, n);
}

const char* const kMailHeaderNames[] = {"from",
                                        "to",
                                        "cc",
                                        "bcc",
                                        "subject",
                                        "date",
                                        "message-id",
                                        "mime-version",
                                        "content-type",
                                        "content-transfer-encoding",
                                        "content-disposition",
                                        "received",
                                        "return-path",
                                        "reply-to",
                                        "delivered-to",
                                        "sender",
                                        "in-reply-to",
                                        "references",
                                        "for",
                                        "id",
                                        "envelope-to",
                                        "thread-topic",
                                        "thread-index",
                                        "user-agent",
                                        "organization",
                                        "importance",
                                        "priority",
                                        "dkim-signature",
                                        "domainkey-signature",
                                        "authentication-results",
                                        "arc-seal",
                                        "arc-message-signature",
                                        "arc-authentication-results",
                                        "received-spf",
                                        "comments",
                                        "keywords",
                                        "resent-from",
                                        "resent-to",
                                        "resent-date",
                                        "resent-message-id",
                                        "resent-sender",
                                        "disposition-notification-to",
                                        "list-id",
                                        "list-unsubscribe",
                                        "precedence",
                                        "newsgroups",
                                        "path",
                                        "status",
                                        "article"};

}  // namespace

bool LooksLikeMailHeader(const uint8_t* data, size_t size) {
  if (size >= 5 && std::memcmp(data, "From ", 5) == 0) return true;
  size_t i = 0;
  std::string name;
  while (i < size && i < 80) {
    const uint8_t c = data[i];
    if (c == ':' || c == ' ' || c == '\t') break;
    if (c < 33 || c > 126) return false;
    name.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
    ++i;
  }
  // Blanks ("Subject :", the obsolete form) and comments ("Content-Type (x):") before the colon.
  for (int depth = 0; i < size && i < 160; ++i) {
    const uint8_t c = data[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0 && c != ' ' && c != '\t') {
      break;
    }
  }
  if (name.empty() || i >= size || data[i] != ':') return false;
  if (name.size() > 2 && name.compare(0, 2, "x-") == 0) return true;
  for (const char* n : kMailHeaderNames)
    if (name == n) return true;
  return false;
}

bool TEmailParser::ParseEmail() {
  TFileStream fs(FFileName, fmOpenRead | fmShareDenyNone);
  return ParseEmail(fs);
}

bool TEmailParser::ParseEmail(TStream& stream) {
  EmailLines.Clear();
  HeaderLines.Clear();
  MailParts.clear();
  DepthLimitReached = false;
  ReadingsLimitReached = false;
  FExtraReadings = 0;
  FPartKeys.clear();
  stream.SetPosition(0);
  EmailLines.LoadFromStream(stream, TEncoding::ANSI);
  FTekLine = 0;
  // The lines that may be delimiters, to know which boundary a mail really uses.
  FDashLines.clear();
  for (int i = 0; i < EmailLines.Count(); ++i) {
    const String& l = EmailLines[i];
    if (l.size() > 2 && l[0] == u'-' && l[1] == u'-') FDashLines.insert(TrimTrailingBlanks(l));
  }
  const bool r = Parse();
  EmailLines.Clear();
  FDashLines.clear();
  FStack.clear();
  FPartKeys.clear();
  return r;
}

namespace {
TMailPart MakePart(const TStringList& header, String body) {
  TMailPart part;
  part.Body = std::move(body);
  for (const auto& h : header) part.Header += h + u"\r\n";
  part.Encoding = TEmailParser::GetEncoding(header);
  part.FileName = TEmailParser::GetAttachmentName(header);
  for (const String& t : TEmailParser::GetHeaderValues(header, u"Content-Type"))
    part.Forwarded = part.Forwarded || ParseHeaderValue(t).type == u"message/rfc822";
  return part;
}
}  // namespace

void TEmailParser::AddPart(TMailPart APart, int AAt) {
  // Two readings of an ambiguous mail may give the same part, read from the same lines: it is
  // listed once. Parts alike at other places of the mail are parts of their own.
  if (!FPartKeys.insert(IntToStr(AAt) + u"\n" + APart.Header + u"\n\n" + APart.Body).second) return;
  // Every uuencoded file of the body is a part: the blocks of a uuencoded part (one block keeps
  // the part as it is), and the blocks of a plain-text part beside the part itself. (A text that
  // begins with its first block is a uuencoded file as it stands: the kernel unpacks it so.)
  const bool uu = IsUUEncoding(APart.Encoding);
  const String& e = APart.Encoding;
  // A forwarded message that reads as a mail is unpacked as one (its uuencoded files are found
  // there): they are not taken from its body here as well, which would count each twice.
  if (APart.Forwarded && !uu) {
    const AnsiString head = StringToAnsi(APart.Body.substr(0, 2000));
    if (LooksLikeMailHeader(reinterpret_cast<const uint8_t*>(head.data()), head.size())) {
      MailParts.push_back(std::move(APart));
      return;
    }
  }
  std::vector<TUUBlock> blocks;
  if (uu)
    blocks = FindUUBlocks(APart.Body, false);
  else if ((e.empty() || e == u"7bit" || e == u"8bit" || e == u"binary") &&
           APart.Body.compare(0, 5, u"begin") != 0)
    blocks = FindUUBlocks(APart.Body, true);
  if (uu && blocks.size() <= 1) {
    if (!blocks.empty()) {
      APart.Body = APart.Body.substr(blocks[0].Start, blocks[0].Length);
      APart.CutShort = blocks[0].CutShort;
    }
    MailParts.push_back(std::move(APart));
    return;
  }
  if (!uu) MailParts.push_back(APart);
  for (const TUUBlock& b : blocks) {
    TMailPart part;
    part.Header = APart.Header;
    part.Encoding = uu ? APart.Encoding : String(u"x-uue");
    part.FileName = LastNameComponent(b.Name);
    part.Body = APart.Body.substr(b.Start, b.Length);
    part.CutShort = b.CutShort;
    MailParts.push_back(std::move(part));
  }
}

bool TEmailParser::Parse() {
  ReadHeaderBlock(HeaderLines);
  const std::vector<String> boundaries = FindBoundaries(HeaderLines);
  if (!boundaries.empty()) {
    ParseMultiparts(boundaries, 1);
    return true;
  }
  // The body keeps its line breaks (each line ended by CR LF, as in the parts of a multipart
  // mail): a uuencoded or plain-text body depends on them.
  String body;
  while (!EndOfMail()) {
    body += ReadMailLine();
    body += u"\r\n";
  }
  TMailPart part = MakePart(HeaderLines, std::move(body));
  if (part.FileName.empty()) part.FileName = u"MainBody";
  AddPart(std::move(part), 0);
  return true;
}

String TEmailParser::ReadMailLine() {
  if (EndOfMail()) return String();
  return EmailLines[FTekLine++];
}

bool TEmailParser::EndOfMail() const { return FTekLine >= EmailLines.Count(); }

bool TEmailParser::ReadHeaderBlock(TStringList& list) {
  list.Clear();
  std::vector<String> lines;
  while (!EndOfMail()) {
    String line = ReadMailLine();
    if (TrimTrailingBlanks(line).empty()) break;
    if ((line[0] == u' ' || line[0] == u'\t') && !lines.empty()) {
      // Unfolding keeps one blank between the pieces.
      lines.back() += u" " + Trim(line);
    } else {
      lines.push_back(std::move(line));
    }
  }
  list.AddStrings(lines);
  return !EndOfMail();
}

std::vector<String> TEmailParser::GetHeaderValues(const TStringList& list, const String& name) {
  String want = LowerCase(name);
  if (!want.empty() && want.back() == u':') want.pop_back();
  std::vector<String> out;
  for (const auto& line : list) {
    if (line.size() <= want.size() || LowerCase(line.substr(0, want.size())) != want) continue;
    // Blanks and comments may stand between the name and its colon ("Content-Type (x):").
    size_t i = want.size();
    for (int depth = 0; i < line.size(); ++i) {
      const char16_t c = line[i];
      if (c == u'(') {
        ++depth;
      } else if (c == u')' && depth > 0) {
        --depth;
      } else if (c == u'\\' && depth > 0 && i + 1 < line.size()) {
        ++i;
      } else if (depth == 0 && !IsBlank(c)) {
        break;
      }
    }
    if (i < line.size() && line[i] == u':') out.push_back(Trim(line.substr(i + 1)));
  }
  return out;
}

String TEmailParser::GetEncoding(const TStringList& list) {
  const std::vector<String> v = GetHeaderValues(list, u"Content-Transfer-Encoding");
  return v.empty() ? String() : ParseHeaderValue(v.front()).type;
}

std::vector<String> TEmailParser::GetBoundaries(const String& contentType) {
  const THeaderValue h = ParseHeaderValue(contentType);
  if (h.type.compare(0, 9, u"multipart") != 0) return {};
  std::vector<String> out;
  for (const String& b : h.All(u"boundary"))
    if (!b.empty() && b.size() <= 500) out.push_back(b);
  return out;
}

String TEmailParser::GetAttachmentName(const TStringList& list) {
  String name;
  for (const String& d : GetHeaderValues(list, u"Content-Disposition")) {
    const std::vector<String> n = ParseHeaderValue(d).All(u"filename");
    if (!n.empty()) {
      name = n.front();
      break;
    }
  }
  if (name.empty())
    for (const String& t : GetHeaderValues(list, u"Content-Type")) {
      const std::vector<String> n = ParseHeaderValue(t).All(u"name");
      if (!n.empty()) {
        name = n.front();
        break;
      }
    }
  return LastNameComponent(DecodeWords(name));
}

std::vector<String> TEmailParser::FindBoundaries(const TStringList& header) const {
  std::vector<String> out;
  for (const String& ct : GetHeaderValues(header, u"Content-Type"))
    for (const String& b : GetBoundaries(ct)) {
      const String d = u"--" + TrimTrailingBlanks(b);
      if ((FDashLines.count(d) || FDashLines.count(d + u"--")) &&
          std::find(out.begin(), out.end(), b) == out.end())
        out.push_back(b);
    }
  return out;
}

void TEmailParser::ParseMultiparts(const std::vector<String>& boundaries, int depth) {
  const int start = FTekLine;
  int stopped = -1;
  for (size_t k = 0; k < boundaries.size(); ++k) {
    if (k > 0) {
      if (FExtraReadings >= kMaxExtraReadings) {
        ReadingsLimitReached = true;
        break;
      }
      ++FExtraReadings;
      FTekLine = start;
    }
    ParseMultipart(boundaries[k], depth);
    if (stopped < 0 || FTekLine < stopped) stopped = FTekLine;
  }
  FTekLine = stopped;
}

int TEmailParser::DelimiterOf(const String& line, bool& closing) const {
  if (line.size() < 2 || line[0] != u'-' || line[1] != u'-') return -1;
  const String l = TrimTrailingBlanks(line);
  for (size_t k = FStack.size(); k-- > 0;) {
    const String& b = FStack[k];
    if (l.size() < b.size() + 2 || l.compare(2, b.size(), b) != 0) continue;
    const size_t rest = l.size() - 2 - b.size();
    if (rest == 0 || (rest == 2 && l[l.size() - 1] == u'-' && l[l.size() - 2] == u'-')) {
      closing = rest == 2;
      return int(k);
    }
  }
  return -1;
}

bool TEmailParser::SkipToDelimiter(int& which, bool& closing) {
  while (!EndOfMail()) {
    which = DelimiterOf(ReadMailLine(), closing);
    if (which >= 0) return true;
  }
  return false;
}

void TEmailParser::ParseMultipart(const String& boundary, int depth) {
  FStack.push_back(TrimTrailingBlanks(boundary));
  struct Pop {
    std::vector<String>& s;
    ~Pop() { s.pop_back(); }
  } pop{FStack};
  const int own = int(FStack.size()) - 1;
  int which = -1;
  bool closing = false;
  // The preamble; a delimiter of an enclosing multipart ends this one (it is read again there).
  if (!SkipToDelimiter(which, closing)) return;
  if (which != own) {
    --FTekLine;
    return;
  }
  for (;;) {
    if (closing || EndOfMail()) return;
    const int at = FTekLine;
    TStringList header;
    if (!ReadHeaderBlock(header)) return;
    const std::vector<String> inner = FindBoundaries(header);
    if (!inner.empty()) {
      if (depth < kMaxMultipartDepth) {
        ParseMultiparts(inner, depth + 1);
        // The rest of the inner part, up to the next delimiter of this level, is skipped.
        if (!SkipToDelimiter(which, closing)) return;
        if (which != own) {
          --FTekLine;
          return;
        }
        continue;
      }
      // Deeper than the limit: the part is taken whole, and the mail is not fully split.
      DepthLimitReached = true;
    }
    String body;
    bool ended = false;
    while (!EndOfMail()) {
      String l = ReadMailLine();
      which = DelimiterOf(l, closing);
      if (which >= 0) {
        ended = true;
        break;
      }
      body += l;
      body += u"\r\n";
    }
    AddPart(MakePart(header, std::move(body)), at);
    if (!ended) return;
    if (which != own) {
      --FTekLine;
      return;
    }
  }
}

bool TEmailParser::ExtractToStream(const TMailPart& MailPart, TStream& FS) {
  const String& e = MailPart.Encoding;
  AnsiString bytes;
  if (e.empty() || e == u"7bit" || e == u"8bit" || e == u"binary") {
    bytes = StringToAnsi(MailPart.Body);
  } else if (e == u"quoted-printable") {
    bytes = DecodeQuotedPrintable(StringToAnsi(MailPart.Body));
  } else if (e == u"base64") {
    bytes = DecodeBase64(StringToAnsi(MailPart.Body));
  } else if (IsUUEncoding(e)) {
    const TBytes b = UUDecodeText(StringToAnsi(MailPart.Body));
    bytes.assign(b.begin(), b.end());
  }
  if (!bytes.empty()) FS.WriteBuffer(bytes.data(), Int64(bytes.size()));
  return true;
}

bool IsUUEncoding(const String& e) {
  return e == u"x-uue" || e == u"x-uuencode" || e == u"uuencode" || e == u"x-uu" || e == u"uue";
}

namespace {

String BlockText(const AnsiString& s) { return AnsiToString(s); }
String BlockText(const String& s) { return s; }

// The blocks of a text of either width (a mail part's body, a file's bytes).
template <typename S>
std::vector<TUUBlock> FindBlocks(const S& t, bool AStrict) {
  using C = typename S::value_type;
  std::vector<TUUBlock> out;
  const size_t n = t.size();
  auto blank = [](C c) { return c == C(' ') || c == C('\t'); };
  auto digits = [&](size_t& p, size_t last) {
    const size_t from = p;
    while (p < last && t[p] >= C('0') && t[p] <= C('7')) ++p;
    return p - from;
  };
  // Whether the line [at, last) begins a block, and the block's name.
  auto beginLine = [&](size_t at, size_t last, String& name) {
    name.clear();
    for (size_t k = 0; k < 5; ++k)
      if (at + k >= last || t[at + k] != C("begin"[k])) return false;
    size_t p = at + 5;
    if (p < last && !blank(t[p])) {
      // "begin-base64" and the like: only the start of a text the kernel took for uuencoded
      // text, named as that rule names it (from the line's 11th character).
      if (AStrict || at != 0) return false;
      if (last - at > 10)
        name = Trim(BlockText(t.substr(at + 10, std::min<size_t>(last - at - 10, 255))));
      return true;
    }
    while (p < last && blank(t[p])) ++p;
    size_t q = p;
    const size_t mode = digits(q, last);
    if (mode > 0 && (q == last || blank(t[q]))) {
      p = q;
      while (p < last && blank(t[p])) ++p;
    } else if (AStrict) {
      return false;
    }
    name = Trim(BlockText(t.substr(p, std::min<size_t>(last - p, 255))));
    return !AStrict || (mode >= 3 && mode <= 4 && !name.empty());
  };
  // The "end" line, also cut to its first letter (the end of the file came first).
  auto endLine = [&](size_t at, size_t last) {
    if (at >= last || (t[at] != C('e') && t[at] != C('E'))) return false;
    if (at + 1 < last && t[at + 1] == C('n')) return true;
    size_t content = last;
    while (content > at && t[content - 1] == C(' ')) --content;
    return content == at + 1;
  };
  size_t open = SIZE_MAX;
  bool lines = false;  // a line followed the open block's begin line
  // The open block ends without its end line: cut short, or (a bare begin line, nothing after
  // it) no block at all.
  auto cutAt = [&](size_t at) {
    if (open == SIZE_MAX) return;
    if (!lines) {
      out.pop_back();
    } else {
      out[open].Length = at - out[open].Start;
      out[open].CutShort = true;
    }
    open = SIZE_MAX;
  };
  String name;
  for (size_t at = 0; at < n;) {
    size_t end = t.find(C('\n'), at);
    if (end == S::npos) end = n;
    size_t last = end;
    if (last > at && t[last - 1] == C('\r')) --last;
    const size_t next = end < n ? end + 1 : n;
    if (beginLine(at, last, name)) {
      cutAt(at);
      out.push_back({name, at, 0, false});
      open = out.size() - 1;
      lines = false;
    } else if (open != SIZE_MAX && endLine(at, last)) {
      out[open].Length = next - out[open].Start;
      open = SIZE_MAX;
    } else if (open != SIZE_MAX) {
      lines = true;
    }
    at = next;
  }
  cutAt(n);
  return out;
}

}  // namespace

std::vector<TUUBlock> FindUUBlocks(const AnsiString& text, bool AStrict) {
  return FindBlocks(text, AStrict);
}

std::vector<TUUBlock> FindUUBlocks(const String& text, bool AStrict) {
  return FindBlocks(text, AStrict);
}

TBytes UUDecodeText(const AnsiString& text) {
  TBytes out;
  const size_t begin = text.find("begin");
  if (begin == AnsiString::npos) return out;
  const size_t n = text.size();
  out.reserve((n + 3) / 40 + ((n + 3) / 4) * 3);
  auto value = [](char c) -> uint8_t { return c == '`' ? 0 : uint8_t(uint8_t(c) - 32); };
  size_t i = begin + 5;
  while (i < n) {
    // Only a line that follows a line end is decoded (CR LF or a bare LF).
    if (text[i] != '\n') {
      ++i;
      continue;
    }
    ++i;
    if (i >= n) break;
    // The line's own characters: up to its line end, never the CR LF or the next line.
    size_t end = text.find('\n', i);
    if (end == AnsiString::npos) end = n;
    size_t last = end;
    if (last > i && text[last - 1] == '\r') --last;
    if ((text[i] == 'E' || text[i] == 'e') && i + 1 < last && text[i + 1] == 'n') break;  // "end"
    // An "end" line cut short to its first letter (the end of the file came first) ends it too:
    // as a data line it would stand for 69 bytes that no line of an encoder holds.
    size_t content = last;
    while (content > i && text[content - 1] == ' ') --content;
    if (content == i + 1 && (text[i] == 'E' || text[i] == 'e')) break;
    const int count = text[i] == '`' ? 0 : int(uint8_t(text[i])) - 32;
    size_t at = i + 1;
    i = end;
    if (count <= 0) continue;
    // Groups of four characters; a line shorter than its count is completed with zero characters
    // (the blanks that mail software strips from line ends), so its last bytes are not lost.
    for (int produced = 0; produced < count;) {
      uint8_t v[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < 4 && at < last; ++k) v[k] = value(text[at++]);
      const uint8_t b[3] = {uint8_t(v[0] * 4 + v[1] / 16), uint8_t((v[1] % 16) * 16 + v[2] / 4),
                            uint8_t((v[2] % 4) * 64 + v[3])};
      for (int k = 0; k < 3 && produced < count; ++k, ++produced) out.push_back(b[k]);
    }
  }
  return out;
}
