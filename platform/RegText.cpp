/*
 * Converts between registry stores and the registry editor's text files, in the REGEDIT4 (ANSI)
 * and version 5 (UTF-16) forms. Loading decodes the bytes to text, splits it into lines and lets
 * Parser turn them into a list of operations; these are applied to the store in file order once
 * the whole text has parsed, so a syntax error is reported before any key or value is changed.
 * Saving walks the keys under the chosen roots and formats each value in a form the parser reads
 * back. Two private comment tags, one for a key's access mask and one for raw text bytes, carry
 * what the plain format has no place for.
 */
#include "platform/RegText.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/WinReg.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace platform {

namespace {

const char16_t kHeader4[] = u"REGEDIT4";
const char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
// Both tags start with a semicolon, so a reader that does not know them takes the line for a
// comment.
const char16_t kAccessTag[] = u";QvtAccess=";
const char16_t kRawTag[] = u";QvtRaw";
constexpr size_t kMaxHexChars = 77;  // the registry editor's line width for hex data

String Ascii(const char* s) { return UTF8ToString(s); }

String HexByte(uint8_t b) {
  static const char16_t d[] = u"0123456789abcdef";
  return String{d[b >> 4], d[b & 15]};
}

// Escapes backslash and quote and nothing else; Quoted undoes it. Line breaks are not escaped
// here, which is why CleanString keeps values that hold them out of the quoted form.
String Escape(const String& s) {
  String out;
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

TBytes TextBytes(const String& s) {
  TBytes b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) PutLE16(&b[i * 2], s[i]);
  return b;
}

// An odd last byte would be dropped, so callers check for an even size before they use this on
// value data.
String BytesText(const TBytes& b) {
  String s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = GetLE16(&b[i * 2]);
  return s;
}

// A REG_SZ that the quoted form holds exactly: one terminator at the end and nothing else odd.
bool CleanString(const RegValue& v, String& text) {
  // Empty data has no terminator, so it is not the same as an empty string: it is written as an
  // empty hex list, while the two bytes 00 00 give the quoted form "".
  if (v.data.size() < 2 || v.data.size() % 2) return false;
  text = BytesText(v.data);
  if (text.back() != 0) return false;
  text.pop_back();
  for (char16_t c : text)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  return true;
}

// Tests by a round trip: a character the code page lacks comes back different or not at all, and
// the comparison shows it. The converted bytes are left in ansi for the caller.
bool Representable(const String& text, uint32_t cp, AnsiString& ansi) {
  ansi = StringToCodePage(text, cp);
  return CodePageToString(ansi, cp) == text;
}

// Writes the bytes as comma-separated hex, broken with a backslash and a two-space indent. The
// prefix counts towards the width, and each byte with its comma adds 3. With the 8 characters of
// "A"=hex: the first line ends after 23 bytes (8 + 69 = 77), and each full line after it holds 25
// (2 + 75 = 77). The backslash comes on top of that width.
String HexData(const String& prefix, const uint8_t* data, size_t size, size_t lineLen) {
  String out = prefix;
  lineLen += prefix.size();
  for (size_t i = 0; i < size; ++i) {
    out += HexByte(data[i]);
    // The last byte gets neither comma nor line break, so the text never ends in a continuation
    // that would swallow the next line on loading.
    if (i + 1 == size) break;
    out += u',';
    lineLen += 3;
    if (lineLen >= kMaxHexChars) {
      out += u"\\\r\n  ";
      lineLen = 2;
    }
  }
  return out;
}

// Binary data has the short form without a number, which the parser takes as its default type;
// other types are written in hex, at most 8 digits, the most the parser accepts.
String TypePrefix(uint32_t type) {
  if (type == win::REG_BINARY) return u"hex:";
  char buf[24];
  snprintf(buf, sizeof buf, "hex(%x):", type);
  return Ascii(buf);
}

// ---- parsing ----

struct Op {
  // DelValue uses just the name in value. The access fields are read for Key operations alone.
  enum Kind { Key, DelKey, Value, DelValue } kind;
  RegistryStore::KeyPath path;
  RegValue value;
  bool hasAccess = false;
  uint32_t access = 0;
};

// Reads a list of names and hex numbers joined by "|" and ORs them together, so
// "KEY_QUERY_VALUE|0x2" gives 1 | 2 = 3. One unknown or empty part makes the whole mask fail.
bool ParseAccess(const String& text, uint32_t& mask) {
  static const std::pair<const char16_t*, uint32_t> names[] = {
      {u"KEY_READ", win::KEY_READ},
      {u"KEY_WRITE", win::KEY_WRITE},
      {u"KEY_ALL_ACCESS", win::KEY_ALL_ACCESS},
      {u"KEY_QUERY_VALUE", win::KEY_QUERY_VALUE},
      {u"KEY_SET_VALUE", win::KEY_SET_VALUE},
      {u"KEY_CREATE_SUB_KEY", win::KEY_CREATE_SUB_KEY},
      {u"KEY_ENUMERATE_SUB_KEYS", win::KEY_ENUMERATE_SUB_KEYS},
      {u"KEY_NOTIFY", win::KEY_NOTIFY},
      {u"READ_CONTROL", win::READ_CONTROL},
      {u"DELETE", win::DELETE},
      {u"WRITE_DAC", win::WRITE_DAC},
      {u"WRITE_OWNER", win::WRITE_OWNER},
      {u"NONE", 0},
  };
  mask = 0;
  // The KeyPath serves here as a plain list of strings: the lambda splits the text at "|" and
  // trims each part.
  for (auto& part : RegistryStore::KeyPath([&] {
         RegistryStore::KeyPath parts;
         size_t i = 0;
         // The "<=" lets an empty part after a trailing "|" into the list, where it matches no
         // name and is refused.
         while (i <= text.size()) {
           size_t j = text.find(u'|', i);
           if (j == String::npos) j = text.size();
           String p = text.substr(i, j - i);
           while (!p.empty() && p.front() <= u' ') p.erase(0, 1);
           while (!p.empty() && p.back() <= u' ') p.pop_back();
           parts.push_back(p);
           i = j + 1;
         }
         return parts;
       }())) {
    if (part.size() > 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
      uint32_t v = 0;
      for (size_t i = 2; i < part.size(); ++i) {
        char16_t c = part[i];
        int d = (c >= u'0' && c <= u'9')   ? c - u'0'
                : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                           : -1;
        // Index 9 is the eighth digit after "0x"; a ninth would overflow the 32-bit mask.
        if (d < 0 || i > 9) return false;
        v = v * 16 + uint32_t(d);
      }
      mask |= v;
      continue;
    }
    bool found = false;
    for (auto& [n, m] : names)
      if (RegFoldName(part) == n) {
        mask |= m;
        found = true;
      }
    if (!found) return false;
  }
  return true;
}

// Turns the lines into operations without applying them. Run handles the header, key lines and
// tags, and hands value lines to ParseValue, which may use up several lines and moves Run's line
// index along with it.
class Parser {
 public:
  Parser(RegistryStore& store, std::vector<String> lines)
      : store_(store), lines_(std::move(lines)) {}

  bool Run(std::vector<Op>& ops, String& error) {
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i == lines_.size()) return Fail(0, u"empty file", error);
    String head = Trim(lines_[i]);
    // The header must match exactly, apart from blanks around it. It decides whether hex text data
    // is later read as ANSI or as UTF-16.
    if (head == kHeader4) {
      v5_ = false;
    } else if (head == kHeader5) {
      v5_ = true;
    } else {
      return Fail(i, u"not a registry file (unknown first line)", error);
    }
    bool haveKey = false;
    bool raw = false;
    for (++i; i < lines_.size(); ++i) {
      size_t lineNo = i;
      String line = TrimLeft(lines_[i]);
      if (TrimRight(line).empty()) continue;
      if (line[0] == u';') {
        String t = TrimRight(line);
        // The mask goes to the last operation in the list, which is the key's own as long as no
        // value stands between. SaveRegText writes the tag directly under the key line for this
        // reason.
        if (t.rfind(kAccessTag, 0) == 0 && haveKey) {
          uint32_t mask = 0;
          if (!ParseAccess(t.substr(std::char_traits<char16_t>::length(kAccessTag)), mask))
            return Fail(lineNo, u"bad access mask", error);
          ops.back().hasAccess = true;
          ops.back().access = mask;
        } else if (t == kRawTag) {
          // Holds for the next value, across blank lines and comments; a key line cancels it.
          raw = true;
        }
        continue;
      }
      if (line[0] == u'[') {
        String t = TrimRight(line);
        // The last bracket closes the path, because a key name may itself contain one:
        // "[HKEY_USERS\a]b]" names the key "a]b". Requiring close to be at least 2 leaves at least
        // one character in path for the test of path[0].
        size_t close = t.rfind(u']');
        if (close == String::npos || close < 2) return Fail(lineNo, u"bad key line", error);
        String path = t.substr(1, close - 1);
        Op op;
        op.kind = Op::Key;
        if (path[0] == u'-') {
          op.kind = Op::DelKey;
          path.erase(0, 1);
        }
        op.path = store_.Canonical(RegistryStore::SplitPath(path));
        if (op.path.empty()) return Fail(lineNo, u"unknown root key", error);
        current_ = op.path;
        // After a key that is deleted no value may follow, so a value line there is an error until
        // the next key line.
        haveKey = op.kind == Op::Key;
        ops.push_back(std::move(op));
        raw = false;
        continue;
      }
      if (!haveKey) return Fail(lineNo, u"value outside a key", error);
      Op op;
      // i is passed by reference: after a value over several lines it stands on the last one used,
      // and the loop goes on from there.
      if (!ParseValue(i, op, raw, error)) return false;
      raw = false;
      op.path = current_;
      ops.push_back(std::move(op));
    }
    return true;
  }

 private:
  static String TrimLeft(const String& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    return s.substr(i);
  }
  static String TrimRight(String s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
    return s;
  }
  static String Trim(const String& s) { return TrimRight(TrimLeft(s)); }

  // Takes a zero-based line index and reports it counted from 1. Returns false so that callers can
  // return its result directly.
  bool Fail(size_t line, const String& why, String& error) {
    error = u"line " + Ascii(std::to_string(line + 1).c_str()) + u": " + why;
    return false;
  }

  // A quoted text from pos (after the opening quote); lines may continue inside the quotes.
  bool Quoted(size_t& li, size_t& pos, String& out, String& error) {
    out.clear();
    for (;;) {
      const String& s = lines_[li];
      while (pos < s.size()) {
        char16_t c = s[pos++];
        if (c == u'"') return true;
        // A backslash before any other character is kept as it stands, so an unescaped "C:\new" is
        // read unchanged.
        if (c == u'\\' && pos < s.size() && (s[pos] == u'\\' || s[pos] == u'"')) c = s[pos++];
        out += c;
      }
      if (li + 1 >= lines_.size()) return Fail(li, u"unterminated text", error);
      ++li;
      pos = 0;
      // SplitLines dropped the original line ending, so a break inside quotes becomes CR LF
      // whatever the file used.
      out += u"\r\n";
    }
  }

  // Parses one value starting at line li and leaves li on the last line it used. The forms are
  // tried in turn: "-" deletes the value, then quoted text, dword and hex. The caller fills in the
  // key path.
  bool ParseValue(size_t& li, Op& op, bool raw, String& error) {
    size_t start = li;
    String& s = lines_[li];
    size_t pos = 0;
    while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t')) ++pos;
    String name;
    if (s[pos] == u'@') {
      ++pos;
    } else if (s[pos] == u'"') {
      ++pos;
      if (!Quoted(li, pos, name, error)) return false;
    } else {
      return Fail(li, u"bad value line", error);
    }
    // Taken anew from li, because a quoted name may have ended on a later line than s.
    const String* line = &lines_[li];
    while (pos < line->size() && ((*line)[pos] == u' ' || (*line)[pos] == u'\t')) ++pos;
    if (pos >= line->size() || (*line)[pos] != u'=') return Fail(li, u"\"=\" expected", error);
    ++pos;
    while (pos < line->size() && ((*line)[pos] == u' ' || (*line)[pos] == u'\t')) ++pos;
    op.value.name = name;
    String rest = TrimRight(line->substr(pos));
    if (rest == u"-") {
      op.kind = Op::DelValue;
      return true;
    }
    op.kind = Op::Value;
    if (!rest.empty() && rest[0] == u'"') {
      // Quoted works on the full line rather than on rest, so the position is that of the line,
      // one past the opening quote.
      size_t p = pos + 1;
      String text;
      if (!Quoted(li, p, text, error)) return false;
      if (!TrimRight(lines_[li].substr(p)).empty()) return Fail(li, u"text after the value", error);
      op.value.type = win::REG_SZ;
      // The quoted form leaves out the terminator that CleanString removed; it is put back here.
      op.value.data = TextBytes(text + u'\0');
      return true;
    }
    // Folded to match the upper-case constants, so that "dword:" and "hex:", as FormatRegValue
    // writes them, are recognised. The digits are still taken from rest.
    String lower = RegFoldName(rest);
    if (lower.rfind(u"DWORD:", 0) == 0) {
      String digits = rest.substr(6);
      // Fewer than 8 digits are fine: "dword:1f" gives 31. More would not fit 32 bits.
      if (digits.empty() || digits.size() > 8) return Fail(start, u"bad dword", error);
      uint32_t v = 0;
      for (char16_t c : digits) {
        int d = HexDigitValue(c);
        if (d < 0) return Fail(start, u"bad dword", error);
        v = v * 16 + uint32_t(d);
      }
      op.value.type = win::REG_DWORD;
      op.value.data.resize(4);
      PutLE32(op.value.data.data(), v);
      return true;
    }
    if (lower.rfind(u"HEX", 0) != 0) return Fail(start, u"unknown value form", error);
    size_t p = 3;
    uint32_t type = win::REG_BINARY;
    if (p < rest.size() && rest[p] == u'(') {
      // With p on the opening bracket, a close of p + 9 at the most allows 1 to 8 digits, so type
      // cannot overflow.
      size_t close = rest.find(u')', p);
      if (close == String::npos || close == p + 1 || close > p + 9)
        return Fail(start, u"bad hex type", error);
      type = 0;
      for (size_t k = p + 1; k < close; ++k) {
        int d = HexDigitValue(rest[k]);
        if (d < 0) return Fail(start, u"bad hex type", error);
        type = type * 16 + uint32_t(d);
      }
      p = close + 1;
    }
    if (p >= rest.size() || rest[p] != u':') return Fail(start, u"\":\" expected", error);
    // Gather the byte list over continuation lines.
    String list = rest.substr(p + 1);
    // Each line ending in a backslash pulls in the next. The joined text is trimmed again, so the
    // loop test sees a backslash that has blanks after it.
    while (!list.empty() && list.back() == u'\\') {
      list.pop_back();
      if (li + 1 >= lines_.size()) return Fail(li, u"continuation at the end of the file", error);
      ++li;
      list += Trim(lines_[li]);
      list = TrimRight(list);
    }
    TBytes bytes;
    // -1 means that no digit of the current byte has been seen, which tells an empty place between
    // commas from a zero byte.
    int acc = -1;
    for (char16_t c : list) {
      if (c == u' ' || c == u'\t') continue;
      if (c == u',') {
        if (acc < 0) return Fail(start, u"empty byte", error);
        bytes.push_back(uint8_t(acc));
        acc = -1;
        continue;
      }
      int d = HexDigitValue(c);
      if (d < 0) return Fail(start, u"bad hex byte", error);
      // Checked before the multiplication, so acc is at most 15 * 16 + 15 = 255 and the cast to a
      // byte loses nothing.
      if (acc >= 16) return Fail(start, u"bad hex byte", error);
      acc = acc < 0 ? d : acc * 16 + d;
    }
    // A list that ends in a comma has no byte pending, and an empty list gives empty data; both
    // are accepted.
    if (acc >= 0) bytes.push_back(uint8_t(acc));
    op.value.type = type;
    // The store keeps text as UTF-16, so an ASCII byte 41 becomes 41 00. Data under the raw tag is
    // UTF-16 already and would be spoiled by a second conversion.
    if (!v5_ && !raw &&
        (type == win::REG_SZ || type == win::REG_EXPAND_SZ || type == win::REG_MULTI_SZ)) {
      // REGEDIT4 keeps these texts as ANSI bytes.
      std::string ansi(bytes.begin(), bytes.end());
      bytes = TextBytes(CodePageToString(ansi, store_.AnsiCodePage()));
    }
    op.value.data = std::move(bytes);
    return true;
  }

  // Asked for canonical key paths and the ANSI code page; the operations are applied by
  // LoadRegText.
  RegistryStore& store_;
  std::vector<String> lines_;
  bool v5_ = true;
  // The path of the latest key line, given to each value that follows.
  RegistryStore::KeyPath current_;
};

// Ends a line at CR LF, a lone CR or a lone LF. A last line without an ending is kept, and an
// ending at the very end of the text adds no empty line.
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  String cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace

// Chooses the most readable form that loads back to the same data: quoted text, then dword, then
// hex. The result has no line ending of its own but may span lines, with the raw tag first where
// it is needed.
String FormatRegValue(const RegValue& v, RegTextFormat format, uint32_t cp) {
  String name = v.name.empty() ? String(u"@") : u"\"" + Escape(v.name) + u"\"";
  name += u'=';
  const bool v5 = format == RegTextFormat::Regedit5;
  String text;
  if (v.type == win::REG_SZ && CleanString(v, text)) {
    AnsiString ansi;
    if (v5 || Representable(text, cp, ansi)) return name + u"\"" + Escape(text) + u"\"";
  }
  // A dword whose data is not exactly 4 bytes falls through to hex(4), which keeps the odd size.
  if (v.type == win::REG_DWORD && v.data.size() == 4) {
    char buf[16];
    snprintf(buf, sizeof buf, "dword:%08x", GetLE32(v.data.data()));
    return name + Ascii(buf);
  }
  bool isText =
      v.type == win::REG_SZ || v.type == win::REG_EXPAND_SZ || v.type == win::REG_MULTI_SZ;
  if (!v5 && isText) {
    AnsiString ansi;
    if (v.data.size() % 2 == 0 && Representable(BytesText(v.data), cp, ansi))
      return HexData(name + TypePrefix(v.type), reinterpret_cast<const uint8_t*>(ansi.data()),
                     ansi.size(), 0);
    // Not expressible as ANSI: the raw bytes, marked for this store's loader.
    return String(kRawTag) + u"\r\n" +
           HexData(name + TypePrefix(v.type), v.data.data(), v.data.size(), 0);
  }
  return HexData(name + TypePrefix(v.type), v.data.data(), v.data.size(), 0);
}

bool LoadRegText(RegistryStore& store, const uint8_t* data, size_t size, String& error) {
  String text;
  // The byte-order marks are tested first and left out of the text; otherwise the mark would stand
  // before the header and the first line would not be recognised.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    text.resize((size - 2) / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = GetLE16(data + 2 + i * 2);
  } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  } else if (TextFileEncoding(data, size) == TEncoding::UTF8NoBOM) {
    // Without a byte-order mark: UTF-8 when the text reads as such (written on this computer),
    // else the machine's ANSI code page (as Windows writes it).
    text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  } else {
    text = CodePageToString(std::string_view(reinterpret_cast<const char*>(data), size),
                            store.AnsiCodePage());
  }
  std::vector<Op> ops;
  Parser parser(store, SplitLines(text));
  if (!parser.Run(ops, error)) return false;
  // File order matters: a file may delete a key and then create it again with new values.
  for (auto& op : ops) {
    switch (op.kind) {
      case Op::Key: {
        auto ref = store.Make(op.path);
        // The mask is set on the node that Make returned, and a key line without the tag leaves
        // the mask alone.
        if (ref && op.hasAccess) ref.hive->SetGranted(ref.node, op.access);
        break;
      }
      case Op::DelKey:
        store.DeleteTree(op.path);
        break;
      case Op::Value:
        store.SetValue(op.path, op.value);
        break;
      case Op::DelValue:
        store.DeleteValue(op.path, op.value.name);
        break;
    }
  }
  return true;
}

bool LoadRegFile(RegistryStore& store, const std::string& hostPath, String& error) {
  std::ifstream f(hostPath, std::ios::binary);
  if (!f) {
    error = UTF8ToString(hostPath) + u": cannot be read";
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The parser's message goes to a separate string so that the file's name can be put before it.
  String e;
  if (!LoadRegText(store, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), e)) {
    error = UTF8ToString(hostPath) + u": " + e;
    return false;
  }
  return true;
}

// Writes the header, then one section for each key visited, with a blank line after it. Without
// given roots the two machine-wide ones are saved.
TBytes SaveRegText(RegistryStore& store, RegTextFormat format, const std::vector<String>& roots) {
  const bool v5 = format == RegTextFormat::Regedit5;
  String out = String(v5 ? kHeader5 : kHeader4) + u"\r\n\r\n";
  std::vector<String> list = roots;
  if (list.empty()) list = {u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"};
  for (auto& root : list) {
    store.Walk(RegistryStore::SplitPath(root),
               [&](const RegistryStore::KeyPath& path, RegistryStore::KeyRef ref) {
                 auto values = ref.hive->Values(ref.node);
                 uint32_t granted = ref.hive->Granted(ref.node);
                 // A root without values gets no section. Keys below it are written even when
                 // empty, since loading the section is what creates them.
                 if (path.size() == 1 && values.empty()) return;
                 out += u"[" + RegistryStore::JoinPath(path) + u"]\r\n";
                 // Full access goes unmentioned, so the tag appears just for keys that differ from
                 // it.
                 if (granted != win::KEY_ALL_ACCESS) {
                   char buf[32];
                   snprintf(buf, sizeof buf, "0x%08X", granted);
                   out += String(kAccessTag) + Ascii(buf) + u"\r\n";
                 }
                 for (auto& v : values)
                   out += FormatRegValue(v, format, store.AnsiCodePage()) + u"\r\n";
                 out += u"\r\n";
               });
  }
  if (v5) {
    // The UTF-16 little-endian mark, by which LoadRegText recognises the encoding.
    TBytes b = {0xFF, 0xFE};
    TBytes t = TextBytes(out);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  }
  AnsiString a = StringToCodePage(out, store.AnsiCodePage());
  return TBytes(a.begin(), a.end());
}

bool SaveRegFile(RegistryStore& store, const std::string& hostPath, RegTextFormat format,
                 const std::vector<String>& roots) {
  // The text is built in full before the file is opened, because opening empties an existing file.
  TBytes b = SaveRegText(store, format, roots);
  std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

}  // namespace platform
