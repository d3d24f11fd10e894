/*
 * Turns readable UTF-8 sources into packed database files for four kinds of lookup data. A build
 * reads the whole source, cuts it into lines, parses them into a vector of plain structs plus a
 * date, encodes the structs as consecutive records and hands these to PackDatabase with the record
 * count. Parsers and encoders share only the vector and the date. Failures come back as false with
 * a message, to which the parsers add the line number and the outermost step the path.
 */
#include "tools/qvtdb/LangWriter.h"

#include <charconv>

#include "core/zDBContainer.h"
#include "rtl/CodePages.h"
#include "tools/qvtdb/DbWriter.h"

namespace qvtdb {

namespace {

// Splits the text into lines (LF or CR LF), numbering them from 1.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // A text that ends in a line break leaves an empty piece behind it: "a\n" splits into "a" and
  // "", and the second is dropped so that it does not count as a line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the final line break
  // A UTF-8 byte order mark would hide a "#" or "@date" at the start of the first line, so it is
  // cut off here.
  if (!lines.empty() && lines.front().rfind("\xEF\xBB\xBF", 0) == 0) lines.front().erase(0, 3);
  return lines;
}

std::string Where(size_t lineNo) { return "line " + std::to_string(lineNo) + ": "; }

// Blanks before the "#" are allowed, and a line of nothing but spaces and tabs counts as empty.
bool IsSkipped(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  return i == std::string::npos || line[i] == '#';
}

// "@date ..." lines; true when the line was one (error set when it cannot be read).
bool DateLine(const std::string& line, TDateTime& date, size_t lineNo, std::string& error) {
  // The result says only that the line was a date line, not that it was good. Callers tell the two
  // apart by testing error for emptiness, so error must be empty on entry.
  if (line.rfind("@date", 0) != 0) return false;
  std::string v = line.substr(5);
  size_t a = v.find_first_not_of(" \t");
  v = a == std::string::npos ? "" : v.substr(a);
  if (!ParseDate(v, date)) error = Where(lineNo) + "cannot read the date \"" + v + "\"";
  return true;
}

// Reads a decimal or 0x number with blanks around it allowed. The whole rest must be digits:
// "0x1F" gives 31, while "12x" and a blank field are refused. On false, out may already hold a
// value above max and must not be used.
bool ParseUInt(std::string s, uint64_t max, uint64_t& out) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  s = s.substr(a, b - a + 1);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s = s.substr(2);
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size() && out <= max;
}

// Pairs are consumed from left to right, so an escaped backslash followed by "n" gives a backslash
// and an "n", not a line break. A backslash before another character, or at the very end, is kept
// as it is. Working on bytes before the conversion is possible because UTF-8 never uses the
// backslash byte inside a longer character.
String Unescape(const std::string& utf8) {
  std::string r;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\\' && i + 1 < utf8.size()) {
      char c = utf8[i + 1];
      if (c == 'n') {
        r += "\r\n";
        ++i;
        continue;
      }
      if (c == '\\') {
        r += '\\';
        ++i;
        continue;
      }
    }
    r += utf8[i];
  }
  return UTF8ToString(r);
}

// The length field counts UTF-16 code units, not bytes, so a character outside the basic plane
// counts as two. The limit is tested before anything is appended, since a larger size would be cut
// to 16 bits and put the reader out of step.
bool PutUtf16(TBytes& b, const String& s, std::string& error, const std::string& what) {
  if (s.size() > 0xFFFF) {
    error = what + ": text too long";
    return false;
  }
  Put16(b, uint16_t(s.size()));
  for (char16_t c : s) Put16(b, uint16_t(c));
  return true;
}

// The limit applies to the converted text, because in a multi-byte code page one character can
// take more than one byte.
bool PutAnsi(TBytes& b, const String& s, std::string& error, const std::string& what) {
  AnsiString a = StringToAnsi(s);
  if (a.size() > 0xFFFF) {
    error = what + ": text too long";
    return false;
  }
  Put16(b, uint16_t(a.size()));
  PutBytes(b, a);
  return true;
}

// Cannot fail; it returns true so that the builders can end with it directly.
bool Pack(const TBytes& records, int32_t count, TDateTime date, int row, int scramble,
          TBytes& file) {
  DbOptions o;
  o.date = date;
  o.recordCount = count;
  o.row = row;
  o.scramble = scramble;
  file = PackDatabase(records, o);
  return true;
}

}  // namespace

bool ParseLangText(const std::string& utf8, std::vector<LangText>& texts, TDateTime& date,
                   std::string& error) {
  // Texts are appended in source order and repeated ids are kept. The date is changed only by a
  // date line, so the caller's value stands when there is none.
  texts.clear();
  std::vector<std::string> lines = Lines(utf8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsSkipped(line)) continue;
    if (DateLine(line, date, i + 1, error)) {
      if (!error.empty()) return false;
      continue;
    }
    uint64_t id = 0;
    // The first "=" must sit at index 4: "0042=Open" gives id 42 and the text "Open", while
    // "42=Open" is refused. Later "=" signs belong to the text.
    size_t eq = line.find('=');
    if (eq != 4 || !ParseUInt(line.substr(0, 4), 0xFFFF, id)) {
      error = Where(i + 1) + "expected four digits, \"=\" and the text";
      return false;
    }
    std::string v = line.substr(5);
    // One outer pair of quotes is taken off before the escapes are resolved. A text that itself
    // begins and ends with quotes therefore needs a second pair around it. A single quote
    // character alone is left as it is.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    texts.push_back({uint16_t(id), Unescape(v)});
  }
  return true;
}

bool ParseManagersText(const std::string& utf8, std::vector<ManagerConfigSrc>& configs,
                       TDateTime& date, std::string& error) {
  configs.clear();
  std::vector<std::string> lines = Lines(utf8);
  std::string xml;
  // The XML of a configuration is collected in xml and stored only when the next heading or the
  // end of the source is reached. At the first heading there is no configuration yet, so nothing
  // is stored.
  auto flush = [&] {
    if (!configs.empty()) configs.back().xml = UTF8ToString(xml);
    xml.clear();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Comments and date lines are recognised only before the first heading. After it, empty lines
    // and lines starting with "#" or "@date" are part of the XML and must be kept.
    if (configs.empty() && IsSkipped(line)) continue;
    if (configs.empty() && DateLine(line, date, i + 1, error)) {
      if (!error.empty()) return false;
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      flush();
      configs.push_back({line.substr(1, line.size() - 2), String()});
      continue;
    }
    if (configs.empty()) {
      error = Where(i + 1) + "text before the first [NAME] line";
      return false;
    }
    xml += line;
    xml += "\r\n";
  }
  // No heading follows the last configuration, so its XML has to be stored here.
  flush();
  return true;
}

bool ParseProductTypesText(const std::string& utf8, std::vector<ProductTypeSrc>& types,
                           TDateTime& date, std::string& error) {
  types.clear();
  std::vector<std::string> lines = Lines(utf8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsSkipped(line)) continue;
    if (DateLine(line, date, i + 1, error)) {
      if (!error.empty()) return false;
      continue;
    }
    // Only the first "=" separates, so a name may contain more of them. The name is taken as
    // written, without trimming or escapes.
    size_t eq = line.find('=');
    uint64_t id = 0;
    if (eq == std::string::npos || !ParseUInt(line.substr(0, eq), 0xFFFFFFFFull, id)) {
      error = Where(i + 1) + "expected a number, \"=\" and the name";
      return false;
    }
    types.push_back({uint32_t(id), UTF8ToString(line.substr(eq + 1))});
  }
  return true;
}

bool ParsePortsText(const std::string& utf8, std::vector<PortSrc>& ports, TDateTime& date,
                    std::string& error) {
  ports.clear();
  std::vector<std::string> lines = Lines(utf8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsSkipped(line)) continue;
    if (DateLine(line, date, i + 1, error)) {
      if (!error.empty()) return false;
      continue;
    }
    std::vector<std::string> f;
    size_t start = 0;
    // Splits at the first three semicolons only; the rest of the line is the program, whatever it
    // contains. "80;0;web;a;b" gives the program "a;b". With fewer than three semicolons f ends up
    // shorter than four and the line is refused.
    for (int k = 0; k < 3; ++k) {
      size_t semi = line.find(';', start);
      if (semi == std::string::npos) break;
      f.push_back(line.substr(start, semi - start));
      start = semi + 1;
    }
    f.push_back(line.substr(start));
    uint64_t port = 0, flags = 0;
    if (f.size() != 4 || !ParseUInt(f[0], 0xFFFF, port) || !ParseUInt(f[1], 0xFF, flags)) {
      error = Where(i + 1) + "expected port;flags;comment;program";
      return false;
    }
    ports.push_back({uint16_t(port), uint8_t(flags), UTF8ToString(f[2]), UTF8ToString(f[3])});
  }
  return true;
}

bool BuildLangFile(const std::vector<LangText>& texts, TDateTime date, TBytes& file,
                   std::string& error, int scramble) {
  TBytes rec;
  for (const auto& t : texts) {
    Put16(rec, t.id);
    if (!PutUtf16(rec, t.text, error, "text " + std::to_string(t.id))) return false;
  }
  return Pack(rec, int32_t(texts.size()), date, DB_ROW_GENERAL, scramble, file);
}

bool BuildManagersFile(const std::vector<ManagerConfigSrc>& configs, TDateTime date, TBytes& file,
                       std::string& error, int scramble) {
  TBytes rec;
  for (const auto& c : configs) {
    // The name is still UTF-8 from the source, so it goes through String to reach the ANSI code
    // page, as the XML does.
    if (!PutAnsi(rec, UTF8ToString(c.name), error, "configuration " + c.name) ||
        !PutAnsi(rec, c.xml, error, "configuration " + c.name))
      return false;
  }
  return Pack(rec, int32_t(configs.size()), date, DB_ROW_MANAGERS, scramble, file);
}

bool BuildProductTypesFile(const std::vector<ProductTypeSrc>& types, TDateTime date, TBytes& file,
                           std::string& error, int scramble) {
  TBytes rec;
  for (const auto& t : types) {
    Put32(rec, t.id);
    if (!PutUtf16(rec, t.name, error, "product type " + std::to_string(t.id))) return false;
  }
  return Pack(rec, int32_t(types.size()), date, DB_ROW_GENERAL, scramble, file);
}

bool BuildPortsFile(const std::vector<PortSrc>& ports, TDateTime date, TBytes& file,
                    std::string& error, int scramble) {
  TBytes rec;
  for (const auto& p : ports) {
    // The record stores the flags before the port, the reverse of the source line.
    Put8(rec, p.flags);
    Put16(rec, p.port);
    const std::string what = "port " + std::to_string(p.port);
    if (!PutAnsi(rec, p.comment, error, what) || !PutAnsi(rec, p.program, error, what))
      return false;
  }
  return Pack(rec, int32_t(ports.size()), date, DB_ROW_GENERAL, scramble, file);
}

// The names must stay in step with the branches of BuildLookupDatabase.
bool IsLookupKind(const std::string& kind) {
  return kind == "lang" || kind == "managers" || kind == "dpt" || kind == "ports";
}

bool BuildLookupDatabase(const std::string& kind, const std::string& sourcePath, TBytes& file,
                         std::string& error, int scramble) {
  TBytes raw;
  if (!ReadInput(sourcePath, raw, error)) return false;
  std::string text(raw.begin(), raw.end());
  // A source without a date line is built with date 0.
  TDateTime date = 0;
  bool ok = false;
  if (kind == "lang") {
    std::vector<LangText> v;
    ok = ParseLangText(text, v, date, error) && BuildLangFile(v, date, file, error, scramble);
  } else if (kind == "managers") {
    std::vector<ManagerConfigSrc> v;
    ok = ParseManagersText(text, v, date, error) &&
         BuildManagersFile(v, date, file, error, scramble);
  } else if (kind == "dpt") {
    std::vector<ProductTypeSrc> v;
    ok = ParseProductTypesText(text, v, date, error) &&
         BuildProductTypesFile(v, date, file, error, scramble);
  } else if (kind == "ports") {
    std::vector<PortSrc> v;
    ok = ParsePortsText(text, v, date, error) && BuildPortsFile(v, date, file, error, scramble);
  } else {
    error = "unknown kind " + kind;
    return false;
  }
  // The path is put in front only when the message does not already start with it, so it is not
  // shown twice.
  if (!ok && !error.empty() && error.rfind(sourcePath, 0) != 0) error = sourcePath + ": " + error;
  return ok;
}

}  // namespace qvtdb
