#pragma once
// The command-line parser database "par.qvt" for the database builder: one record per rule (kind,
// level, sample text and replacement, both as counted UTF-16LE texts), key-table row 0.
//
// Source lines (a line whose first character that is not a blank is "#" is a comment); texts are
// written between double quotes (a quote inside is doubled, backslashes are plain characters):
// - "date YYYY-MM-DD [HH:MM[:SS]]" or "date now": the header date;
// - prefix "<sample>" "<replacement>": kind 1, the start of a command line replaced;
// - replace "<sample>" "<replacement>": kind 2, every occurrence replaced, ignoring case;
// - suffix "<sample>" "<replacement>": kind 3, the end of a command line replaced;
// - level <n> "<mask>" ["<mask>"...]: kind 50, a line matching one of the masks gets level n;
// - reset "<line>": kind 51, the exact line (ignoring case and surrounding blanks) is harmless.
// A replacement beginning with "#" has the system's path macros ("%System32%"...) expanded when
// the database is loaded.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct ParRuleSrc {
  uint16_t mode = 0;
  int16_t level = 0;
  String sample;
  String replacement;
};

bool BuildParFile(const std::vector<ParRuleSrc>& rules, TDateTime date, TBytes& file,
                  std::string& error, int scramble = -1);
// Reads a source file into rules and a date; false with a located message.
bool ParseParSource(const std::string& sourcePath, std::vector<ParRuleSrc>& rules, TDateTime& date,
                    std::string& error);
bool BuildParDatabase(const std::string& sourcePath, TBytes& file, std::string& error,
                      int scramble = -1);

}  // namespace qvtdb
