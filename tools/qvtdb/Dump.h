#pragma once
// "qvtdb dump": prints any database's header and records in readable form. Each database kind
// registers a record printer; files of kinds without one get their body as hexadecimal lines.

#include <ostream>
#include <string>

#include "core/zDBContainer.h"

namespace qvtdb {

struct DumpKind {
  const char* name;                                   // as given to "dump --kind"
  int row;                                            // key-table row of the kind
  bool (*matches)(const std::string& lowerFileName);  // chosen by file name when no kind is given
  // Prints the records; the cursor of file stands at position 30. False: the body ended early.
  bool (*print)(TQVTDBFile& file, std::ostream& out);
};

// A record's text of a 16-bit count of UTF-16 units, as UTF-8 for the dump.
bool ReadDumpText16(TQVTDBFile& file, std::string& out);

// Adds a kind (later kinds are asked first).
void RegisterDumpKind(const DumpKind& kind);

// Dumps the file; kind may be empty (chosen by file name). False with a message when the file
// cannot be read; a damaged file is reported in the output and answers false.
bool DumpDatabase(const std::string& path, const std::string& kind, std::ostream& out,
                  std::string& error);

}  // namespace qvtdb
