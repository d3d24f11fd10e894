/*
 * Compiles a readable source of groups, commands and templates into the binary vse database, and
 * prints such a database as text. BuildVseDatabase runs both stages: ParseVseSource fills a
 * VseSource and reports errors with path and line, then BuildVseFile writes tagged records and
 * packs them. Tag 1 is a group, 2 a command and 3 a template. PrintVse reads the same fields in
 * the same order, so a change to the record layout must be made in both.
 */
#include "tools/qvtdb/VseDb.h"

#include <cstring>

#include "core/zDBContainer.h"
#include "rtl/SysUtils.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"

namespace qvtdb {

namespace {

struct KindWord {
  const char* kind;
  uint8_t code;          // TVSEKind
  const char* words[2];  // the declaration's first word (one of them)
};
// The kind cannot be derived from the declaration alone: class and type both begin with "type",
// and a method begins like a function or a procedure. A null second word means that only the first
// is accepted.
const KindWord kKinds[] = {
    {"function", 1, {"function", nullptr}}, {"procedure", 2, {"procedure", nullptr}},
    {"class", 3, {"type", nullptr}},        {"method", 4, {"function", "procedure"}},
    {"property", 5, {"property", nullptr}}, {"constructor", 6, {"constructor", nullptr}},
    {"constant", 7, {"const", nullptr}},    {"variable", 8, {"var", nullptr}},
    {"type", 9, {"type", nullptr}},
};

// The match is exact, so "Function" is not a kind. Null sends ParseVseSource on to its unknown
// statement error.
const KindWord* FindKind(const std::string& word) {
  for (const KindWord& k : kKinds)
    if (word == k.kind) return &k;
  return nullptr;
}

const char* KindName(uint8_t code) {
  for (const KindWord& k : kKinds)
    if (k.code == code) return k.kind;
  return "kind";
}

bool IsIdentChar(char c) {
  // Setting bit 0x20 folds upper case onto lower case, so one range covers both: 'A' (0x41)
  // becomes 'a' (0x61).
  return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

std::string Lower(std::string s) {
  // Only ASCII letters change; the bytes of UTF-8 sequences stay as they are.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// The declaration's first word and the name it declares.
void SplitDeclaration(const std::string& decl, std::string& word, std::string& name) {
  // "function Foo(x: Integer)" gives "function" and "Foo": the name ends at the first character
  // that is not an identifier's. The word is lowered, the name keeps its case. In blank text i is
  // npos, the loops do not run and both results are empty.
  size_t i = decl.find_first_not_of(" \t");
  size_t j = i;
  while (j < decl.size() && IsIdentChar(decl[j])) ++j;
  word = i == std::string::npos ? std::string() : Lower(decl.substr(i, j - i));
  i = decl.find_first_not_of(" \t", j);
  j = i;
  while (j < decl.size() && IsIdentChar(decl[j])) ++j;
  name = i == std::string::npos ? std::string() : decl.substr(i, j - i);
}

// "\n" a line break, "\\" a backslash.
std::string Unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // The pair is consumed together, so an escaped backslash followed by n yields a backslash and
    // the letter n, not a line break. A backslash before another character, or at the end, stays.
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
      r += s[i + 1] == 'n' ? "\r\n" : "\\";
      ++i;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Stores the bit pattern of the float as a 32-bit number, 5.0 as 0x40A00000; GetSingle is the
// reverse.
void PutSingle(TBytes& b, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  Put32(b, bits);
}

float GetSingle(uint32_t bits) {
  float v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// "qvtdb dump" of vse.qvt: one line per record.
bool PrintVse(TQVTDBFile& f, std::ostream& out) {
  auto text = [&f](std::string& s) { return ReadDumpText16(f, s); };
  // RecCount counts groups, commands and templates alike, as count does in BuildVseFile.
  for (int32_t i = 0; i < f.Header.RecCount; ++i) {
    uint8_t tag = 0, flag = 0;
    uint16_t id = 0, group = 0;
    uint32_t ver = 0;
    std::string name, cmd, cmt, scmt;
    if (!f.ReadU8(tag)) return false;
    if (tag == 1) {
      if (!f.ReadU16(id) || !f.ReadU8(flag) || !text(name)) return false;
      out << "group " << id << " " << int(flag) << " " << name << "\n";
    } else if (tag == 2) {
      // Here flag holds the command's kind, while in a group record it is the public flag.
      if (!f.ReadU16(id) || !f.ReadU16(group) || !f.ReadU8(flag) || !text(name) || !text(cmd) ||
          !text(cmt) || !text(scmt) || !f.ReadU32(ver))
        return false;
      out << "  " << id << " " << KindName(flag) << " " << name << " \"" << cmd << "\" " << cmt
          << (scmt.empty() ? "" : " | " + scmt) << " (" << GetSingle(ver) << ")\n";
    } else if (tag == 3) {
      // The script comment and the version are not printed, but they must be read to reach the
      // next record.
      if (!f.ReadU16(group) || !text(cmd) || !text(cmt) || !text(scmt) || !f.ReadU32(ver))
        return false;
      out << "  template of group " << group << " " << cmt << ": \"" << cmd << "\"\n";
    } else {
      out << "  tag " << int(tag) << "\n";
    }
  }
  return true;
}

// The constant exists for its initialiser, which registers the dump kind during static
// initialisation without a call from elsewhere.
const bool kDumpRegistered = [] {
  RegisterDumpKind(
      {"vse", DB_ROW_VSE, [](const std::string& n) { return n == "vse.qvt"; }, PrintVse});
  return true;
}();

bool TooLong(const String& s) { return s.size() > 0xFFFF; }

}  // namespace

bool BuildVseFile(const VseSource& src, TBytes& file, std::string& error, int scramble) {
  TBytes r;
  int32_t count = 0;
  for (const VseGroupSrc& g : src.groups) {
    // Lengths are tested before any field of the record is written; 65535 units still pass. file
    // is assigned only at the end, so an error leaves it unchanged.
    if (TooLong(g.name)) {
      error = "group texts are at most 65535 UTF-16 code units";
      return false;
    }
    Put8(r, 1);
    Put16(r, g.id);
    Put8(r, g.isPublic);
    PutText16(r, g.name);
    ++count;
    // Each group is followed by its own commands and then its own templates, whatever their order
    // in src. A command is written only under a group with its id, and group ids must be unique or
    // its records would appear twice.
    for (const VseCommandSrc& c : src.commands) {
      if (c.group != g.id) continue;
      if (TooLong(c.name) || TooLong(c.declaration) || TooLong(c.comment) ||
          TooLong(c.scriptComment)) {
        error = "command texts are at most 65535 UTF-16 code units";
        return false;
      }
      Put8(r, 2);
      Put16(r, c.id);
      Put16(r, c.group);
      Put8(r, c.kind);
      PutText16(r, c.name);
      PutText16(r, c.declaration);
      PutText16(r, c.comment);
      PutText16(r, c.scriptComment);
      PutSingle(r, c.version);
      ++count;
    }
    for (const VseTemplateSrc& t : src.templates) {
      if (t.group != g.id) continue;
      if (TooLong(t.text) || TooLong(t.comment) || TooLong(t.scriptComment)) {
        error = "template texts are at most 65535 UTF-16 code units";
        return false;
      }
      Put8(r, 3);
      Put16(r, t.group);
      PutText16(r, t.text);
      PutText16(r, t.comment);
      PutText16(r, t.scriptComment);
      PutSingle(r, t.version);
      ++count;
    }
  }
  DbOptions o;
  o.date = src.date;
  o.minVersion = 5.0;
  o.recordCount = count;
  o.row = DB_ROW_VSE;
  o.scramble = scramble;
  file = PackDatabase(r, o);
  return true;
}

bool ParseVseSource(const std::string& path, VseSource& src, std::string& error) {
  std::vector<SourceStatement> statements;
  if (!ReadQuotedSource(path, statements, error)) return false;
  // A version statement holds for the commands and templates after it until the next one; before
  // the first, 5.0 applies.
  float version = 5.0f;
  bool inGroup = false;
  uint16_t group = 0;
  for (const SourceStatement& st : statements) {
    // Returns false so that callers can set the message and leave in one statement.
    auto bad = [&](const std::string& why) {
      error = path + ":" + std::to_string(st.number) + ": " + why;
      return false;
    };
    const std::vector<SourceToken>& w = st.words;
    const std::string& kw = w[0].text;
    // the plain words from index i on, joined by blanks (a comment or a name)
    auto rest = [&w](size_t i) {
      std::string s;
      for (; i < w.size(); ++i) s += (s.empty() ? "" : " ") + w[i].text;
      return s;
    };
    auto number16 = [](const std::string& s, uint16_t& v) {
      try {
        size_t used = 0;
        long n = std::stol(s, &used);
        // stol stops at the first character it cannot use, so comparing used with the length
        // refuses "12x". The range test refuses -1 and 70000, and the catch takes text without
        // digits and numbers too large for long.
        if (used != s.size() || n < 0 || n > 0xFFFF) return false;
        v = uint16_t(n);
        return true;
      } catch (...) {
        return false;
      }
    };
    if (kw == "date") {
      if (!ParseDate(rest(1), src.date)) return bad("bad date");
    } else if (kw == "version") {
      try {
        // The throws land in the catch below, which gives a wrong word count, a non-number and
        // trailing characters the same message.
        if (w.size() != 2) throw 0;
        size_t used = 0;
        version = std::stof(w[1].text, &used);
        if (used != w[1].text.size()) throw 0;
      } catch (...) {
        return bad("version <number>");
      }
    } else if (kw == "group") {
      VseGroupSrc g;
      // Four words are the minimum, so the name is required; rest joins its words with single
      // blanks.
      if (w.size() < 4 || !number16(w[1].text, g.id) || (w[2].text != "0" && w[2].text != "1"))
        return bad("group <id> <public 0|1> <name...>");
      for (const VseGroupSrc& other : src.groups)
        if (other.id == g.id) return bad("group " + w[1].text + " is already defined");
      g.isPublic = w[2].text == "1" ? 1 : 0;
      g.name = UTF8ToString(rest(3));
      // Later commands and templates take this id, and inGroup guards against using group before
      // one is set.
      group = g.id;
      inGroup = true;
      src.groups.push_back(std::move(g));
    } else if (kw == "template") {
      if (!inGroup) return bad("a template belongs to a group: group ... first");
      if (w.size() < 2 || !w[1].quoted) return bad("template \"<text>\" [<comment...>]");
      VseTemplateSrc t;
      t.group = group;
      // Only template text is unescaped; a declaration is stored with its backslashes as written.
      t.text = UTF8ToString(Unescape(w[1].text));
      t.comment = UTF8ToString(rest(2));
      t.version = version;
      src.templates.push_back(std::move(t));
    } else if (const KindWord* k = FindKind(kw)) {
      if (!inGroup) return bad("a command belongs to a group: group ... first");
      if (w.size() < 3 || w[1].quoted || !w[2].quoted)
        return bad(kw + " <name> \"<declaration>\" [<comment...>]");
      std::string word, declared;
      SplitDeclaration(w[2].text, word, declared);
      if (word != k->words[0] && !(k->words[1] && word == k->words[1]))
        return bad("the declaration of a " + kw + " begins with " + k->words[0] +
                   (k->words[1] ? std::string(" or ") + k->words[1] : std::string()));
      const std::string& name = w[1].text;
      const size_t dot = name.rfind('.');
      // Only the part after the last dot is compared, without regard to ASCII case: the method
      // TList.Add must declare Add, and "function add" would do.
      if (Lower(declared) != Lower(dot == std::string::npos ? name : name.substr(dot + 1)))
        return bad("the declaration declares " + declared + ", not " + name);
      // Ids are positions counted from 1 in 16 bits, so the last is 65535. Inserting a command in
      // the source shifts the ids of those after it.
      if (src.commands.size() >= 0xFFFF) return bad("at most 65535 commands");
      VseCommandSrc c;
      c.id = uint16_t(src.commands.size() + 1);
      c.group = group;
      c.kind = k->code;
      c.name = UTF8ToString(name);
      c.declaration = UTF8ToString(w[2].text);
      c.comment = UTF8ToString(rest(3));
      c.version = version;
      src.commands.push_back(std::move(c));
    } else {
      return bad("unknown statement " + kw);
    }
  }
  return true;
}

bool BuildVseDatabase(const std::string& path, TBytes& file, std::string& error, int scramble) {
  VseSource src;
  if (!ParseVseSource(path, src, error)) return false;
  return BuildVseFile(src, file, error, scramble);
}

}  // namespace qvtdb
