/*
 * Encodes the engine's small databases, either from record structures or from a line-based text
 * source. BuildEngineDatabase parses a source into one list per record type, then hands the lists
 * of the requested kind to its encoder; the encoders append little-endian fields to a byte buffer
 * and pass it through Finish to PackDatabase. The records carry no separators or field names, so
 * the order of the appends is the file format. Errors travel as false plus a message, and file is
 * assigned in Finish after the records have been encoded, so a failed build leaves it untouched.
 */
#include "tools/qvtdb/EngineDb.h"

#include "core/zDBContainer.h"
#include "engine/zMemScan.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/TextPacker.h"

namespace qvtdb {

namespace {

// The length goes into a single byte, so the check comes first: 256 would be stored as 0 and a
// reader would lose its place in the records. On failure b is unchanged and the message quotes the
// first 40 bytes.
bool Put8Text(TBytes& b, const std::string& s, std::string& error) {
  if (s.size() > 255) {
    error = "text longer than 255 bytes: " + s.substr(0, 40);
    return false;
  }
  Put8(b, uint8_t(s.size()));
  PutBytes(b, s);
  return true;
}

bool Put16Text(TBytes& b, const std::string& s, std::string& error) {
  if (s.size() > 65535) {
    error = "text longer than 65535 bytes";
    return false;
  }
  Put16(b, uint16_t(s.size()));
  PutBytes(b, s);
  return true;
}

// Answers true in every case, so that the encoders can end with it as their return value. The
// count becomes the header's record count, by which readers know where the records end.
bool Finish(const TBytes& records, size_t count, int row, TDateTime date, int32_t second,
            TBytes& file, int scramble) {
  DbOptions o;
  o.date = date;
  o.recordCount = int32_t(count);
  o.secondCount = second;
  o.row = row;
  o.scramble = scramble;
  file = PackDatabase(records, o);
  return true;
}

}  // namespace

bool BuildScriptFile(const std::vector<ScriptSrc>& scripts, int row, TDateTime date, TBytes& file,
                     std::string& error, int scramble) {
  TBytes r;
  for (const auto& s : scripts) {
    std::string name, text;
    // Packing comes before the length prefix, so the 65535-byte limit applies to the packed form,
    // not to the plain text.
    if (!PackText(s.name, name, error) || !PackText(s.text, text, error)) return false;
    // The id field belongs to custom databases alone; writing it for another row would shift the
    // fields that follow by two bytes.
    if (row == DB_ROW_CUSTOM) Put16(r, s.id);
    if (!Put16Text(r, name, error) || !Put16Text(r, text, error)) return false;
  }
  return Finish(r, scripts.size(), row, date, 0, file, scramble);
}

bool BuildKeyloggerFile(const std::vector<KeyloggerSrc>& dlls, TDateTime date, TBytes& file,
                        std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : dlls) {
    if (!Put8Text(r, d.name, error)) return false;
    Put16(r, d.value);
  }
  return Finish(r, dlls.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

// The dlls and the parameters lie back to back with nothing between them, so the header needs both
// counts. Three dlls and two parameters give a record count of 3, a second count of 2, and a body
// of 15 texts followed by 4.
bool BuildRootkitFile(const std::vector<RootkitDllSrc>& dlls,
                      const std::vector<RootkitParamSrc>& params, TDateTime date, TBytes& file,
                      std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : dlls)
    for (const std::string* s : {&d.dll, &d.check, &d.noCheck, &d.noCure, &d.descr})
      if (!Put16Text(r, *s, error)) return false;
  for (const auto& p : params)
    if (!Put16Text(r, p.name, error) || !Put16Text(r, p.value, error)) return false;
  return Finish(r, dlls.size(), DB_ROW_GENERAL, date, int32_t(params.size()), file, scramble);
}

bool BuildMemSignFile(const std::vector<MemSignSrc>& signs, TDateTime date, TBytes& file,
                      std::string& error, int scramble) {
  TBytes r;
  for (const auto& s : signs) {
    // The length byte stores the size less the two key bytes, so 2 to 257 maps to 0 to 255.
    if (s.bytes.size() < 2 || s.bytes.size() > 257) {
      error = "a memory signature takes 2 to 257 bytes";
      return false;
    }
    if (!Put8Text(r, s.name, error)) return false;
    Put16(r, s.id);
    // The first two bytes are stored one by one through MemFoldByte, while the rest are present
    // just as a count and a CRC. For the signature "abcd" the record holds the pair from "ab", the
    // count 2 and the CRC over "cd".
    Put8(r, MemFoldByte(s.bytes[0]));
    Put8(r, MemFoldByte(s.bytes[1]));
    Put8(r, uint8_t(s.bytes.size() - 2));
    Put32(r, MemSignCRC(s.bytes.data() + 2, s.bytes.size() - 2));
  }
  return Finish(r, signs.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

bool BuildRulesFile(const std::vector<RuleSrc>& rules, TDateTime date, TBytes& file,
                    std::string& error, int scramble) {
  TBytes r;
  for (const auto& rule : rules) {
    if (!Put8Text(r, rule.name, error)) return false;
    Put32(r, uint32_t(rule.sMin));
    Put32(r, uint32_t(rule.sMax));
    // The lists have no tags, so a reader tells them apart by position: main, then dop, then lock.
    // An empty list still writes its count of 0.
    for (const auto* list : {&rule.main, &rule.dop, &rule.lock}) {
      Put16(r, uint16_t(list->size()));
      for (const auto& c : *list) {
        if (!Put8Text(r, c.token, error)) return false;
        Put8(r, c.code);
        Put8(r, c.par);
      }
    }
  }
  return Finish(r, rules.size(), DB_ROW_GENERAL, date, 0, file, scramble);
}

bool BuildDriverFile(const std::vector<DriverSrc>& drivers, TDateTime date, TBytes& file,
                     std::string& error, int scramble) {
  TBytes r;
  for (const auto& d : drivers) {
    if (!Put8Text(r, d.name, error) || !Put8Text(r, d.link, error)) return false;
    Put32(r, d.osCode);
    Put32(r, uint32_t(d.image.size()));
    r.insert(r.end(), d.image.begin(), d.image.end());
  }
  return Finish(r, drivers.size(), DB_ROW_KRNLDRV, date, 0, file, scramble);
}

}  // namespace qvtdb

// ---- sources ----

#include <fstream>
#include <sstream>

#include "engine/zKMBase.h"
#include "tools/qvtdb/SignatureDb.h"

namespace qvtdb {

namespace {

// Puts back together a text that was split into words, with one blank between them. A start index
// past the last word gives an empty text.
std::string Join(const std::vector<std::string>& w, size_t from) {
  std::string s;
  for (size_t i = from; i < w.size(); ++i) s += (i > from ? " " : "") + w[i];
  return s;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
  // Binary mode keeps the line ends of the script as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// Gives the folder in which script files are looked up: "a/b.txt" gives "a" and "b.txt" gives ".".
// For "/b.txt" the result is empty, which still works because the caller adds the "/".
std::string Dir(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string(".") : path.substr(0, p);
}

// Base 0 accepts decimal, hexadecimal with 0x and octal with a leading zero, so "0x10" is 16 and
// "010" is 8. Comparing used with the length refuses trailing characters, as in "12k". Text
// without digits or beyond the range of long long makes stoll throw, which ends as false too.
bool Num(const std::string& s, long long lo, long long hi, long long& v) {
  try {
    size_t used = 0;
    v = std::stoll(s, &used, 0);
    return used == s.size() && v >= lo && v <= hi;
  } catch (...) {
    return false;
  }
}

}  // namespace

// BuildEngineDatabase does not refuse an unknown kind but encodes it as a script database, so
// callers should ask here first.
bool IsEngineDbKind(const std::string& k) {
  for (const char* n : {"syscheck", "sysipu", "repair", "scripts", "neurale", "backup", "custom",
                        "keylogger", "rootkit", "memsig", "rules", "krnldrv"})
    if (k == n) return true;
  return false;
}

bool BuildEngineDatabase(const std::string& kind, const std::string& src, TBytes& file,
                         std::string& error, int scramble) {
  std::vector<SourceLine> lines;
  if (!ReadSourceLines(src, lines, error)) return false;
  TDateTime date = 0;
  std::vector<ScriptSrc> scripts;
  std::vector<KeyloggerSrc> kl;
  std::vector<RootkitDllSrc> dlls;
  std::vector<RootkitParamSrc> params;
  std::vector<MemSignSrc> signs;
  std::vector<RuleSrc> rules;
  std::vector<DriverSrc> drivers;
  for (const SourceLine& l : lines) {
    const auto& w = l.words;
    // Sets the message and yields false, so that a branch can fail with a single return. The new
    // text is complete before it is assigned, which lets error itself be passed as why.
    auto bad = [&](const std::string& why) {
      error = src + ":" + std::to_string(l.number) + ": " + why;
      return false;
    };
    long long n = 0, m = 0;
    if (w[0] == "date") {
      if (!ParseDate(Join(w, 1), date)) return bad("bad date");
    } else if (w[0] == "script") {
      const bool custom = kind == "custom";
      // Index of the file word: 1 normally, 2 behind the id of a custom script. At least one word
      // of the name must follow it, hence the minimum of f + 2 words.
      const size_t f = custom ? 2 : 1;
      if (w.size() < f + 2)
        return bad("script takes " + std::string(custom ? "an id, " : "") + "a file and a name");
      ScriptSrc s;
      if (custom) {
        if (!Num(w[1], 0, 65535, n)) return bad("script ids are 0 to 65535");
        s.id = uint16_t(n);
      }
      if (!ReadText(Dir(src) + "/" + w[f], s.text, error)) return bad(error);
      s.name = SourceTextToAnsi(Join(w, f + 1));
      s.text = SourceTextToAnsi(s.text);
      scripts.push_back(std::move(s));
    } else if (w[0] == "dll" && kind == "keylogger") {
      // The word dll serves two kinds with different fields, so the kind chooses the branch; in
      // the remaining kinds it ends as an unknown statement.
      if (w.size() != 3 || !Num(w[2], 0, 65535, n)) return bad("dll <name> <value 0..65535>");
      kl.push_back({w[1], uint16_t(n)});
    } else if (w[0] == "dll" && kind == "rootkit") {
      if (w.size() < 2) return bad("dll takes a name");
      RootkitDllSrc d;
      d.dll = w[1];
      for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq),
                          val = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        if (key == "check")
          d.check = val;
        else if (key == "nocheck")
          d.noCheck = val;
        else if (key == "nocure")
          d.noCure = val;
        else if (key == "descr")
          d.descr = SourceTextToAnsi(Join(w, i).substr(6));
        else
          return bad("unknown dll field " + key);
        // descr takes the rest of the line, blanks included, so it has to be the last field.
        // "descr=Keyboard hook" arrives as two words, is joined again, and substr(6) drops
        // "descr=".
        if (key == "descr") break;
      }
      dlls.push_back(std::move(d));
    } else if (w[0] == "param") {
      if (w.size() < 2) return bad("param takes a name");
      params.push_back({w[1], Join(w, 2)});
    } else if (w[0] == "sign") {
      if (w.size() < 4 || !Num(w[2], 0, 65535, n)) return bad("sign <name|-> <id> <text>");
      const std::string text = Join(w, 3);
      MemSignSrc s{w[1] == "-" ? "" : w[1], uint16_t(n), TBytes(text.begin(), text.end())};
      // BuildMemSignFile checks the same range; testing it here as well gives the message its
      // source line.
      if (s.bytes.size() < 2 || s.bytes.size() > 257)
        return bad("signature text of 2 to 257 bytes");
      signs.push_back(std::move(s));
    } else if (w[0] == "rule") {
      if (w.size() < 2) return bad("rule takes a name");
      rules.push_back({});
      rules.back().name = SourceTextToAnsi(Join(w, 1));
    } else if (w[0] == "main" || w[0] == "dop" || w[0] == "lock") {
      // Criteria attach to the latest rule statement, so one that comes before the first rule is
      // refused.
      if (rules.empty() || w.size() != 4 || !Num(w[3], 0, 255, m))
        return bad("<list> <token> <op> <0..255> after a rule");
      // The position in this table is the code written to the file: "=" is 0 and "<>" is 5.
      // Another order would change the meaning of the stored rules.
      static const char* ops[] = {"=", ">=", "<=", ">", "<", "<>"};
      int code = -1;
      for (int k = 0; k < 6; ++k)
        if (w[2] == ops[k]) code = k;
      if (code < 0) return bad("unknown comparison " + w[2]);
      auto& list = w[0] == "main"  ? rules.back().main
                   : w[0] == "dop" ? rules.back().dop
                                   : rules.back().lock;
      list.push_back({w[1], uint8_t(code), uint8_t(m)});
    } else if (w[0] == "driver") {
      // n starts at 0 for each line, so a driver without an os code is stored with 0.
      if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && !Num(w[3], 0, 4294967295LL, n)))
        return bad("driver <name> <link> [<os code>]");
      drivers.push_back({w[1], w[2], uint32_t(n), platform::MakeSimulatedDriverImage(w[1], w[2])});
    } else {
      return bad("unknown statement " + w[0]);
    }
  }
  if (kind == "keylogger") return BuildKeyloggerFile(kl, date, file, error, scramble);
  if (kind == "rootkit") return BuildRootkitFile(dlls, params, date, file, error, scramble);
  if (kind == "memsig") return BuildMemSignFile(signs, date, file, error, scramble);
  if (kind == "rules") return BuildRulesFile(rules, date, file, error, scramble);
  if (kind == "krnldrv") return BuildDriverFile(drivers, date, file, error, scramble);
  // The kinds without a branch above are script databases. Backup and custom use their own
  // key-table rows, and a file must be decoded with the same row it was packed with.
  const int row = kind == "backup" ? 3 : kind == "custom" ? DB_ROW_CUSTOM : DB_ROW_GENERAL;
  return BuildScriptFile(scripts, row, date, file, error, scramble);
}

}  // namespace qvtdb
