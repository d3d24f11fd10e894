#pragma once
// Signature databases ("main*.qvt", "daily.qvt") and neural profiles ("neural.qvt") for the
// database builder: the record encoder, signatures made from sample files, and the readable
// source format (see data/base/README.md).

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct SigEntry {
  std::string name;  // 8-bit ANSI text, at most 255 bytes
  uint32_t sizeMin = 0;
  uint32_t sizeMax = 0;
  uint32_t sign[4] = {0, 0, 0, 0};  // 0: not compared
  bool noPartial = false;
  uint32_t script = 0;
  uint8_t extraFlags = 0;  // further F1 bits kept in ScanFlags (0x40)
};

struct ScriptEntry {
  uint32_t id = 0;
  std::string text;  // plain 8-bit text; packed when written
};

struct SignatureSet {
  TDateTime date = 0;
  double minVersion = 5.15;
  std::vector<SigEntry> sigs;
  std::vector<ScriptEntry> scripts;
};

// The decoded records (signature records, then the cure-script section when there are scripts).
bool EncodeSignatures(const SignatureSet& set, TBytes& records, std::string& error);
// The whole database file.
bool BuildSignatureFile(const SignatureSet& set, TBytes& file, std::string& error,
                        int scramble = -1);

// A signature of the bytes of a sample: its size (both bounds) and its four sums. words: which of
// the four sums to keep, as a text of the digits 0 to 3 (empty: all).
SigEntry SignatureFromBytes(const std::string& name, const TBytes& sample,
                            const std::string& words = "");

// Reads a signature source; sample files are looked up in samplesDir, then beside the source.
bool ParseSignatureSource(const std::string& sourcePath, const std::string& samplesDir,
                          SignatureSet& set, std::string& error);

struct NeuralProfile {
  std::string name;
  std::string text;  // plain; packed when written
};
bool BuildNeuralFile(const std::vector<NeuralProfile>& profiles, TDateTime date, TBytes& file,
                     std::string& error);
// Source lines: "date ...", "profile <name> <file>".
bool ParseNeuralSource(const std::string& sourcePath, std::vector<NeuralProfile>& profiles,
                       TDateTime& date, std::string& error);

// Reads a source file as lines (CR LF or LF), dropping comments (#) and blank lines; each line is
// split into blank-separated words. Line numbers are kept for messages.
struct SourceLine {
  int number = 0;
  std::vector<std::string> words;
};
bool ReadSourceLines(const std::string& path, std::vector<SourceLine>& lines, std::string& error);

// The name as 8-bit ANSI text from UTF-8 source text.
std::string SourceTextToAnsi(const std::string& utf8);

}  // namespace qvtdb
