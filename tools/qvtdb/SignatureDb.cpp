/*
 * Builds signature and neural-profile databases from word-based source files. Parsing fills a
 * SignatureSet, either with sums the engine's own scanner computes from a sample or with numbers
 * given in the source; encoding then packs each signature relative to the one before it and
 * appends the cure scripts. Because of that dependence records can only be read in order, and the
 * order of the set affects the size of the result. ReadSourceLines supplies the numbered words on
 * which both parsers work.
 */
#include "tools/qvtdb/SignatureDb.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/zFileScanner.h"
#include "rtl/CodePages.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/TextPacker.h"

namespace qvtdb {

namespace fs = std::filesystem;

std::string SourceTextToAnsi(const std::string& utf8) { return StringToAnsi(UTF8ToString(utf8)); }

// Each record is a flag byte, an optional second flag byte, then name, sizes, sums and script id.
// The flags say which parts are shortened or left out, so the parts are built in separate buffers
// and joined once the flags are known.
bool EncodeSignatures(const SignatureSet& set, TBytes& out, std::string& error) {
  out.clear();
  std::string prevName;
  uint32_t prevSizeMin = 0;
  for (const SigEntry& s : set.sigs) {
    if (s.name.size() > 255) {
      error = "signature name longer than 255 bytes: " + s.name;
      return false;
    }
    // Only bit 0x40 is taken from the caller; the other bits describe the encoding and are set
    // below.
    uint8_t f1 = uint8_t(s.extraFlags & 0x40), f2 = 0;
    TBytes rec;
    // Name: same as the previous, previous prefix plus tail, or whole.
    TBytes name;
    // prevName starts out empty, so without the test on out a first signature with an empty name
    // would be marked as a repeat of nothing.
    if (s.name == prevName && !out.empty()) {
      f1 |= 0x02;
    } else {
      size_t k = 0;
      while (k < prevName.size() && k < s.name.size() && k < 255 && prevName[k] == s.name[k]) ++k;
      // The prefix form costs two bytes plus the tail, the whole form one byte plus the name.
      // After "Worm.Abd", the name "Worm.Abc" shares k = 7 characters and is written as 2, 7, "c":
      // three bytes instead of nine. The first byte counts the prefix length byte together with
      // the tail.
      if (k >= 3) {
        f1 |= 0x01;
        std::string tail = s.name.substr(k);
        Put8(name, uint8_t(tail.size() + 1));
        Put8(name, uint8_t(k));
        PutBytes(name, tail);
      } else {
        Put8(name, uint8_t(s.name.size()));
        PutBytes(name, s.name);
      }
    }
    TBytes sizes;
    // The minimum is stored as a 16-bit step from the previous one when it does not go down and
    // the step fits. From 1000 to 1500 writes 500 in two bytes; from 1500 to 1000 writes the full
    // value in four. Testing the order first keeps the unsigned subtraction from wrapping.
    if (s.sizeMin >= prevSizeMin && s.sizeMin - prevSizeMin <= 0xFFFF) {
      f1 |= 0x08;
      Put16(sizes, uint16_t(s.sizeMin - prevSizeMin));
    } else {
      Put32(sizes, s.sizeMin);
    }
    // An exact size is the shortest case: the flag alone says that the maximum equals the minimum.
    if (s.sizeMax == s.sizeMin) {
      f1 |= 0x04;
    } else if (s.sizeMax <= 0xFFFF) {
      f2 |= 0x02;
      Put16(sizes, uint16_t(s.sizeMax));
    } else {
      Put32(sizes, s.sizeMax);
    }
    TBytes words;
    for (int i = 0; i < 4; ++i) {
      // A sum of 0 means "not compared" and takes no space. Bits 0x04, 0x08, 0x10 and 0x20 mark
      // sums 0 to 3 as absent.
      if (s.sign[i] == 0)
        f2 |= uint8_t(0x04 << i);
      else
        Put32(words, s.sign[i]);
    }
    if (s.noPartial) f1 |= 0x10;
    if (s.script) f1 |= 0x20;
    // Must come after the last change to f2, since this bit announces the second flag byte.
    if (f2) f1 |= 0x80;
    Put8(rec, f1);
    if (f2) Put8(rec, f2);
    rec.insert(rec.end(), name.begin(), name.end());
    rec.insert(rec.end(), sizes.begin(), sizes.end());
    rec.insert(rec.end(), words.begin(), words.end());
    if (s.script) Put32(rec, s.script);
    out.insert(out.end(), rec.begin(), rec.end());
    // The next record is encoded against these values, also when this one used a shortened form.
    prevName = s.name;
    prevSizeMin = s.sizeMin;
  }
  if (!set.scripts.empty()) {
    // The 18-byte block: a marker, the count at offset 10, four zero bytes.
    PutBytes(out, "CURESCRIPT");
    Put32(out, uint32_t(set.scripts.size()));
    Put32(out, 0);
    for (const ScriptEntry& sc : set.scripts) {
      std::string packed;
      if (!PackText(sc.text, packed, error)) {
        error = "cure script " + std::to_string(sc.id) + ": " + error;
        return false;
      }
      // The limit is on the packed length, which has a 16-bit field; the text itself may be
      // longer.
      if (packed.size() > 0xFFFF) {
        error = "cure script " + std::to_string(sc.id) + " is longer than 65535 bytes when packed";
        return false;
      }
      Put32(out, sc.id);
      Put16(out, uint16_t(packed.size()));
      PutBytes(out, packed);
    }
  }
  return true;
}

bool BuildSignatureFile(const SignatureSet& set, TBytes& file, std::string& error, int scramble) {
  TBytes records;
  if (!EncodeSignatures(set, records, error)) return false;
  DbOptions o;
  o.date = set.date;
  o.minVersion = set.minVersion;
  // Counts the signatures only; the script block carries its own count.
  o.recordCount = int32_t(set.sigs.size());
  o.scramble = scramble;
  file = PackDatabase(records, o);
  return true;
}

// The sums come from the engine's scanner, so they agree with what it computes for the same bytes.
// An empty words string takes all four; "02" takes sums 0 and 2 only. Both size limits are the
// sample's exact size.
SigEntry SignatureFromBytes(const std::string& name, const TBytes& sample,
                            const std::string& words) {
  TFileScanner scanner;
  scanner.CheckBuffer(sample.data(), sample.size());
  SigEntry s;
  s.name = name;
  s.sizeMin = s.sizeMax = uint32_t(sample.size());
  for (int i = 0; i < 4; ++i)
    if (words.empty() || words.find(char('0' + i)) != std::string::npos)
      s.sign[i] = scanner.PEFileInfo.Sign[i];
  return s;
}

// Lines without words are left out, so callers can use words[0] freely, but they still count in
// the line numbers. Results are appended to lines.
bool ReadSourceLines(const std::string& path, std::vector<SourceLine>& lines, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(f, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A "#" starts a comment anywhere, even inside a word, so names and options cannot contain
    // one.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    SourceLine sl;
    sl.number = number;
    std::string w;
    while (in >> w) sl.words.push_back(w);
    if (!sl.words.empty()) lines.push_back(std::move(sl));
  }
  return true;
}

namespace {

// Accepts a value only if the whole word is a number of at most 32 bits; v is left alone
// otherwise. stoull reports bad or huge input by throwing, which is turned into false.
bool ParseU32(const std::string& s, uint32_t& v, int base = 10) {
  try {
    size_t used = 0;
    unsigned long long x = std::stoull(s, &used, base);
    if (used != s.size() || x > 0xFFFFFFFFull) return false;
    v = uint32_t(x);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Located(const std::string& path, const SourceLine& l, const std::string& msg) {
  return path + ":" + std::to_string(l.number) + ": " + msg;
}

// Options after the fixed words of a "sample" or "sign" line.
bool ApplyOptions(SigEntry& s, const std::vector<std::string>& words, size_t from, std::string& msg,
                  std::string* keepWords) {
  // The "return msg = ..., false" form sets the message and then returns the value after the
  // comma. An option given twice keeps its last value. "words=" is accepted only with a keepWords
  // target, so on a "sign" line it is an unknown option.
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "nopartial") {
      s.noPartial = true;
    } else if (w.rfind("script=", 0) == 0) {
      if (!ParseU32(w.substr(7), s.script)) return msg = "bad script id: " + w, false;
    } else if (w.rfind("size=", 0) == 0) {
      std::string r = w.substr(5);
      size_t dash = r.find('-');
      if (dash == std::string::npos || !ParseU32(r.substr(0, dash), s.sizeMin) ||
          !ParseU32(r.substr(dash + 1), s.sizeMax) || s.sizeMin > s.sizeMax)
        return msg = "bad size range: " + w, false;
    } else if (w.rfind("words=", 0) == 0 && keepWords) {
      *keepWords = w.substr(6);
    } else if (w == "flag40") {
      s.extraFlags |= 0x40;
    } else {
      return msg = "unknown option: " + w, false;
    }
  }
  return true;
}

// Prefers the first folder, but only if the file exists there. Otherwise the path beside the
// source is returned unchecked, and a missing file shows up when it is read.
std::string FindFile(const std::string& name, const std::string& first,
                     const std::string& sourcePath) {
  if (!first.empty() && fs::exists(fs::path(first) / name))
    return (fs::path(first) / name).string();
  return (fs::path(sourcePath).parent_path() / name).string();
}

}  // namespace

bool ParseSignatureSource(const std::string& sourcePath, const std::string& samplesDir,
                          SignatureSet& set, std::string& error) {
  std::vector<SourceLine> lines;
  if (!ReadSourceLines(sourcePath, lines, error)) return false;
  for (const SourceLine& l : lines) {
    const auto& w = l.words;
    std::string msg;
    if (w[0] == "date") {
      std::string text;
      for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
      if (!ParseDate(text, set.date)) return error = Located(sourcePath, l, "bad date"), false;
    } else if (w[0] == "minversion" && w.size() == 2) {
      set.minVersion = std::stod(w[1]);
    } else if (w[0] == "sample" && w.size() >= 3) {
      TBytes bytes;
      std::string path = FindFile(w[2], samplesDir, sourcePath);
      if (!ReadInput(path, bytes, msg)) return error = Located(sourcePath, l, msg), false;
      SigEntry probe;
      std::string keep;
      // Options are read into a separate entry first, because "words=" must be known before the
      // sums are taken. The value 0xFFFFFFFF in both sizes means that no "size=" was given, in
      // which case the sample's own size is kept.
      probe.sizeMin = probe.sizeMax = 0xFFFFFFFF;
      if (!ApplyOptions(probe, w, 3, msg, &keep)) return error = Located(sourcePath, l, msg), false;
      SigEntry s = SignatureFromBytes(SourceTextToAnsi(w[1]), bytes, keep);
      if (probe.sizeMin != 0xFFFFFFFF || probe.sizeMax != 0xFFFFFFFF)
        s.sizeMin = probe.sizeMin, s.sizeMax = probe.sizeMax;
      s.noPartial = probe.noPartial;
      s.script = probe.script;
      s.extraFlags = probe.extraFlags;
      // Sums of 0 are left out of the record, so such an entry would have nothing to compare. This
      // can also happen when "words=" selects only sums that are 0.
      if (s.sign[0] == 0 && s.sign[1] == 0 && s.sign[2] == 0 && s.sign[3] == 0)
        return error = Located(sourcePath, l, "the sample's sums are all 0: it cannot be matched"),
               false;
      set.sigs.push_back(s);
    } else if (w[0] == "sign" && w.size() >= 8) {
      SigEntry s;
      s.name = SourceTextToAnsi(w[1]);
      bool ok = ParseU32(w[2], s.sizeMin) && ParseU32(w[3], s.sizeMax);
      // The sizes are decimal, the four sums in words 4 to 7 hexadecimal. Options start at word 8.
      for (int i = 0; i < 4 && ok; ++i) ok = ParseU32(w[size_t(4 + i)], s.sign[i], 16);
      if (!ok) return error = Located(sourcePath, l, "bad number"), false;
      if (!ApplyOptions(s, w, 8, msg, nullptr)) return error = Located(sourcePath, l, msg), false;
      set.sigs.push_back(s);
    } else if (w[0] == "script" && w.size() == 3) {
      ScriptEntry sc;
      TBytes text;
      // Id 0 is refused because a signature with script 0 is encoded as having no script.
      if (!ParseU32(w[1], sc.id) || sc.id == 0)
        return error = Located(sourcePath, l, "bad script id"), false;
      if (!ReadInput(FindFile(w[2], "", sourcePath), text, msg))
        return error = Located(sourcePath, l, msg), false;
      sc.text = SourceTextToAnsi(std::string(text.begin(), text.end()));
      set.scripts.push_back(sc);
    } else {
      return error = Located(sourcePath, l, "cannot read this line"), false;
    }
  }
  return true;
}

// Each record is a length byte and the name, then a 16-bit length and the packed text. The length
// check follows the packing because it applies to the packed size.
bool BuildNeuralFile(const std::vector<NeuralProfile>& profiles, TDateTime date, TBytes& file,
                     std::string& error) {
  TBytes records;
  for (const NeuralProfile& p : profiles) {
    std::string packed;
    if (!PackText(p.text, packed, error)) return error = "profile " + p.name + ": " + error, false;
    if (p.name.size() > 255 || packed.size() > 0xFFFF)
      return error = "profile " + p.name + " is too long", false;
    Put8(records, uint8_t(p.name.size()));
    PutBytes(records, p.name);
    Put16(records, uint16_t(packed.size()));
    PutBytes(records, packed);
  }
  DbOptions o;
  o.date = date;
  o.recordCount = int32_t(profiles.size());
  file = PackDatabase(records, o);
  return true;
}

// Profiles are appended in source order, with name and text converted to ANSI. Their files are
// looked up only beside the source, since FindFile gets no other folder.
bool ParseNeuralSource(const std::string& sourcePath, std::vector<NeuralProfile>& profiles,
                       TDateTime& date, std::string& error) {
  std::vector<SourceLine> lines;
  if (!ReadSourceLines(sourcePath, lines, error)) return false;
  for (const SourceLine& l : lines) {
    const auto& w = l.words;
    std::string msg;
    if (w[0] == "date") {
      std::string text;
      for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
      if (!ParseDate(text, date)) return error = Located(sourcePath, l, "bad date"), false;
    } else if (w[0] == "profile" && w.size() == 3) {
      TBytes text;
      if (!ReadInput(FindFile(w[2], "", sourcePath), text, msg))
        return error = Located(sourcePath, l, msg), false;
      profiles.push_back(
          {SourceTextToAnsi(w[1]), SourceTextToAnsi(std::string(text.begin(), text.end()))});
    } else {
      return error = Located(sourcePath, l, "cannot read this line"), false;
    }
  }
  return true;
}

}  // namespace qvtdb
