/*
 * Compiles command-line rules from a quoted source into a packed database, and prints such a
 * database back as text. Source statements become ParRuleSrc values, which BuildParFile writes as
 * mode, level, sample and replacement; PrintPar reads the fields in that same order, so both must
 * change together. The printer is reached through a registration made at start-up.
 */
#include "tools/qvtdb/ParDb.h"

#include "core/zDBContainer.h"
#include "rtl/SysUtils.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"

namespace qvtdb {

namespace {

// The numbers are the modes that ParseParSource assigns. An unknown one is printed as "kind", with
// its number beside it.
const char* KindName(uint16_t mode) {
  switch (mode) {
    case 1:
      return "prefix";
    case 2:
      return "replace";
    case 3:
      return "suffix";
    case 50:
      return "level";
    case 51:
      return "reset";
    default:
      return "kind";
  }
}

// "qvtdb dump" of par.qvt: one line per rule.
bool PrintPar(TQVTDBFile& f, std::ostream& out) {
  auto text = [&f](std::string& s) { return ReadDumpText16(f, s); };
  for (int32_t i = 0; i < f.Header.RecCount; ++i) {
    uint16_t mode = 0, level = 0;
    std::string sample, repl;
    // The reads run from left to right and stop at the first failure, so their order here is the
    // field order of the record.
    if (!f.ReadU16(mode) || !f.ReadU16(level) || !text(sample) || !text(repl)) return false;
    // The level is read as unsigned bits; the cast brings back the sign that BuildParFile stored.
    out << KindName(mode) << " " << mode << " level " << int16_t(level) << " \"" << sample
        << "\" \"" << repl << "\"\n";
  }
  return true;
}

// Initialising this constant performs the registration, so its value is not needed afterwards.
const bool kDumpRegistered = [] {
  RegisterDumpKind(
      {"par", DB_ROW_GENERAL, [](const std::string& n) { return n == "par.qvt"; }, PrintPar});
  return true;
}();

}  // namespace

bool BuildParFile(const std::vector<ParRuleSrc>& rules, TDateTime date, TBytes& file,
                  std::string& error, int scramble) {
  TBytes r;
  for (const ParRuleSrc& rule : rules) {
    if (rule.sample.size() > 0xFFFF || rule.replacement.size() > 0xFFFF) {
      error = "rule texts are at most 65535 UTF-16 code units";
      return false;
    }
    Put16(r, rule.mode);
    Put16(r, uint16_t(rule.level));
    PutText16(r, rule.sample);
    PutText16(r, rule.replacement);
  }
  DbOptions o;
  o.date = date;
  o.recordCount = int32_t(rules.size());
  o.row = DB_ROW_GENERAL;
  o.scramble = scramble;
  file = PackDatabase(r, o);
  return true;
}

bool ParseParSource(const std::string& src, std::vector<ParRuleSrc>& rules, TDateTime& date,
                    std::string& error) {
  std::vector<SourceStatement> statements;
  if (!ReadQuotedSource(src, statements, error)) return false;
  for (const SourceStatement& st : statements) {
    // Always returns false, so a caller can report and leave in one statement.
    auto bad = [&](const std::string& why) {
      error = src + ":" + std::to_string(st.number) + ": " + why;
      return false;
    };
    const std::vector<SourceToken>& w = st.words;
    const std::string& kw = w[0].text;
    // True also when there are no words from that index on, which is why each use is paired with a
    // check of the word count.
    auto texts = [&](size_t from) {
      for (size_t i = from; i < w.size(); ++i)
        if (!w[i].quoted) return false;
      return true;
    };
    ParRuleSrc rule;
    if (kw == "date") {
      std::string text;
      for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i].text;
      if (!ParseDate(text, date)) return bad("bad date");
      continue;
    } else if (kw == "prefix" || kw == "replace" || kw == "suffix") {
      if (w.size() != 3 || !texts(1)) return bad(kw + " \"<sample>\" \"<replacement>\"");
      if (w[1].text.empty()) return bad("an empty sample never matches");
      rule.mode = kw == "prefix" ? 1 : kw == "replace" ? 2 : 3;
      rule.sample = UTF8ToString(w[1].text);
      rule.replacement = UTF8ToString(w[2].text);
    } else if (kw == "level") {
      if (w.size() < 3 || w[1].quoted || !texts(2))
        return bad("level <n> \"<mask>\" [\"<mask>\"...]");
      int n = 0;
      try {
        // stoi stops at the first character that is not a digit, so "5x" would pass as 5 without
        // comparing used to the length. Text without a number, or one too large for int, throws
        // and ends in the same message.
        size_t used = 0;
        n = std::stoi(w[1].text, &used);
        if (used != w[1].text.size()) return bad("bad level");
      } catch (...) {
        return bad("bad level");
      }
      // The upper limit is the largest value that the int16_t level can hold.
      if (n < 1 || n > 32767) return bad("levels are 1 to 32767");
      rule.mode = 50;
      rule.level = int16_t(n);
      // All masks go into one rule, separated by CR LF: "a*" "b*" becomes the sample "a*\r\nb*".
      // The replacement stays empty.
      for (size_t i = 2; i < w.size(); ++i)
        rule.sample += (i > 2 ? u"\r\n" : u"") + UTF8ToString(w[i].text);
    } else if (kw == "reset") {
      if (w.size() != 2 || !texts(1)) return bad("reset \"<line>\"");
      rule.mode = 51;
      rule.sample = UTF8ToString(w[1].text);
    } else {
      return bad("unknown statement " + kw);
    }
    rules.push_back(std::move(rule));
  }
  return true;
}

bool BuildParDatabase(const std::string& src, TBytes& file, std::string& error, int scramble) {
  std::vector<ParRuleSrc> rules;
  TDateTime date = 0;
  if (!ParseParSource(src, rules, date, error)) return false;
  return BuildParFile(rules, date, file, error, scramble);
}

}  // namespace qvtdb
