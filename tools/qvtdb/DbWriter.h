#pragma once
// The container writer of the database builder: records in, a complete database file out, with
// the header, raw deflate, the byte transform and the checksum that the system's reader expects
// (core/zDBContainer.h, core/zQVTKeys.h).

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct DbOptions {
  TDateTime date = 0;
  double minVersion = 5.15;  // written as a six-byte real
  int32_t recordCount = 0;
  int32_t secondCount = 0;    // header bytes 26 to 29 (the rootkit database reads them)
  int row = 0;                // key-table row
  int scramble = -1;          // scramble byte; -1: derived from the content (reproducible)
  std::string magic = "QVT";  // three bytes; tests write others
  // The records' deflate level (0 stores them: what a fuzz target packs for every input, where the
  // compressor's set-up would cost more than the parse it feeds).
  int level = 9;
};

// The whole database file for the decoded records.
TBytes PackDatabase(const TBytes& records, const DbOptions& options);

// The checksum of a stored file, with the checksum field taken as zero.
uint32_t DatabaseChecksum(const TBytes& file);

// Writes bytes to a host file, creating its folder; false with a message on failure.
bool WriteOutput(const std::string& path, const TBytes& data, std::string& error);
bool ReadInput(const std::string& path, TBytes& data, std::string& error);

// Little-endian appenders for record writers.
inline void Put8(TBytes& b, uint8_t v) { b.push_back(v); }
inline void Put16(TBytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutBytes(TBytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// A text as an unsigned 16-bit count of UTF-16 code units and the units, little-endian (the caller
// keeps texts within 65535 units).
void PutText16(TBytes& b, const String& s);

// One word of a source statement: a plain word, or a text written between double quotes (a quote
// inside is doubled, backslashes are plain characters).
struct SourceToken {
  bool quoted = false;
  std::string text;
};
// Splits a statement into its words and quoted texts, in order; false on an unclosed quote.
bool TokenizeSourceLine(const std::string& line, std::vector<SourceToken>& out);

// One statement of a source whose texts may be quoted: its line number and its words.
struct SourceStatement {
  int number = 0;
  std::vector<SourceToken> words;
};
// Reads such a source: blank lines and lines whose first character that is not a blank is "#" are
// skipped. False with a message when the file cannot be read or a line leaves a quote open
// ("<path>:<line>: unclosed quote").
bool ReadQuotedSource(const std::string& path, std::vector<SourceStatement>& out,
                      std::string& error);

// A date "YYYY-MM-DD[ HH:MM[:SS]]" or "now"; false when it cannot be read.
bool ParseDate(const std::string& text, TDateTime& date);

}  // namespace qvtdb
