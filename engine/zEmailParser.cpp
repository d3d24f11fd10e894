#include "engine/zEmailParser.h"

#include <algorithm>

#include "core/zHash.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

String Unquote(String s) {
  if (!s.empty() && s.front() == u'"') s.erase(0, 1);
  if (!s.empty() && s.back() == u'"') s.pop_back();
  return s;
}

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

}  // namespace

bool TEmailParser::ParseEmail() {
  TFileStream fs(FFileName, fmOpenRead | fmShareDenyNone);
  return ParseEmail(fs);
}

bool TEmailParser::ParseEmail(TStream& stream) {
  EmailLines.Clear();
  HeaderLines.Clear();
  MailParts.clear();
  stream.SetPosition(0);
  EmailLines.LoadFromStream(stream, TEncoding::ANSI);
  FTekLine = 0;
  const bool r = Parse();
  EmailLines.Clear();
  return r;
}

bool TEmailParser::Parse() {
  ReadHeaderBlock(HeaderLines);
  const String contentType = GetHeaderValue(HeaderLines, u"Content-Type:");
  if (StartsStr(u"multipart", contentType)) {
    ParseMultipart(GetBoundary(contentType), 1);
    return true;
  }
  // The body keeps its line breaks (each line ended by CR LF, as in the parts of a multipart
  // mail): a uuencoded or plain-text body depends on them.
  TMailPart part;
  String body;
  while (!EndOfMail()) {
    body += ReadMailLine();
    body += u"\r\n";
  }
  part.Body = std::move(body);
  for (const auto& line : HeaderLines) part.Header += line + u"\r\n";
  part.Encoding = LowerCase(Trim(GetHeaderValue(HeaderLines, u"Content-Transfer-Encoding:")));
  part.FileName = GetAttachmentName(HeaderLines);
  if (part.FileName.empty()) part.FileName = u"MainBody";
  MailParts.push_back(std::move(part));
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
    if (line.empty()) break;
    if ((line[0] == u' ' || line[0] == u'\t') && !lines.empty()) {
      lines.back() += Trim(line);
    } else {
      lines.push_back(std::move(line));
    }
  }
  list.AddStrings(lines);
  return !EndOfMail();
}

String TEmailParser::GetHeaderValue(const TStringList& list, const String& name) {
  const String want = LowerCase(name);
  for (const auto& line : list) {
    if (line.size() >= want.size() && LowerCase(line.substr(0, want.size())) == want)
      return Trim(line.substr(want.size()));
  }
  return String();
}

String TEmailParser::GetBoundary(const String& contentType) {
  const String value = Trim(contentType);
  const size_t p = value.find(u"boundary");
  if (p == String::npos) return String();
  String rest = Trim(value.substr(p + 8, 500));
  if (rest.empty() || rest[0] != u'=') return String();
  rest.erase(0, 1);
  const size_t semi = rest.find(u';');
  if (semi != String::npos) rest.resize(semi);
  return Unquote(Trim(rest));
}

String TEmailParser::GetAttachmentName(const TStringList& list) {
  const String value = GetHeaderValue(list, u"Content-Disposition:");
  const size_t p = value.find(u"filename=");
  if (p == String::npos) return String();
  String rest = Trim(value.substr(p + 8));  // from the "=" on
  const size_t eq = rest.find(u'=');
  if (eq != String::npos) rest.erase(0, eq + 1);
  return Unquote(Trim(rest));
}

bool TEmailParser::SkipToDelimiter(const String& delimiter, const String& closing, String& line) {
  while (!EndOfMail()) {
    line = ReadMailLine();
    if (line == delimiter || line == closing) return true;
  }
  return false;
}

void TEmailParser::ParseMultipart(const String& boundary, int depth) {
  const String delimiter = u"--" + boundary;
  const String closing = delimiter + u"--";
  String line;
  if (!SkipToDelimiter(delimiter, closing, line)) return;
  for (;;) {
    if (line == closing || EndOfMail()) return;
    TStringList header;
    if (!ReadHeaderBlock(header)) return;
    const String contentType = Trim(GetHeaderValue(header, u"Content-Type:"));
    if (StartsStr(u"multipart", contentType) && depth < kMaxMultipartDepth) {
      ParseMultipart(GetBoundary(contentType), depth + 1);
      // The rest of the inner part, up to the next delimiter of this level, is skipped.
      if (!SkipToDelimiter(delimiter, closing, line)) return;
      continue;
    }
    TMailPart part;
    bool ended = false;
    while (!EndOfMail()) {
      String l = ReadMailLine();
      if (l == delimiter || l == closing) {
        line = std::move(l);
        ended = true;
        break;
      }
      part.Body += l;
      part.Body += u"\r\n";
    }
    for (const auto& h : header) part.Header += h + u"\r\n";
    part.Encoding = LowerCase(Trim(GetHeaderValue(header, u"Content-Transfer-Encoding:")));
    part.FileName = GetAttachmentName(header);
    MailParts.push_back(std::move(part));
    if (!ended) return;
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
  } else if (e == u"x-uue") {
    const TBytes b = UUDecodeText(StringToAnsi(MailPart.Body));
    bytes.assign(b.begin(), b.end());
  }
  if (!bytes.empty()) FS.WriteBuffer(bytes.data(), Int64(bytes.size()));
  return true;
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
    if ((text[i] == 'E' || text[i] == 'e') && i + 1 < n && text[i + 1] == 'n') break;  // "end"
    const int count = text[i] == '`' ? 0 : int(uint8_t(text[i])) - 32;
    ++i;
    if (count <= 0) continue;
    int produced = 0;
    // Groups of four characters, taken as they come (a short line borrows from the next); a group
    // that the end of the text cuts short gives the bytes its characters determine.
    while (produced < count && i < n) {
      uint8_t v[4] = {0, 0, 0, 0};
      const size_t have = std::min<size_t>(4, n - i);
      for (size_t k = 0; k < have; ++k) v[k] = value(text[i + k]);
      i += have;
      const uint8_t b[3] = {uint8_t(v[0] * 4 + v[1] / 16), uint8_t((v[1] % 16) * 16 + v[2] / 4),
                            uint8_t((v[2] % 4) * 64 + v[3])};
      const int groupBytes = have == 4 ? 3 : int(have) - 1;
      for (int k = 0; k < groupBytes && produced < count; ++k, ++produced) out.push_back(b[k]);
    }
  }
  return out;
}
