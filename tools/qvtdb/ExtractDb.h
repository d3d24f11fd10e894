#pragma once
// The unpacker library database "extract.qvt" for the database builder: one record per library
// (8-bit name, 32-bit size, image), key-table row 0.
//
// Source lines ("#" comments):
// - "date YYYY-MM-DD [HH:MM[:SS]]" or "date now": the header date;
// - "library <NAME> stub": the stand-in image, a 32-bit DLL whose only content is the export
//   table of the four RAR entry points (no entry point, one return instruction per export);
//   mapping it is what switches RAR unpacking on, through our own adapter;
// - "library <NAME> <file>": an image read from a file beside the source.

#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace qvtdb {

struct LibrarySrc {
  std::string name;
  TBytes image;
};

// A 32-bit PE DLL that exports the given names and holds nothing else of use.
TBytes BuildStubDll(const std::vector<std::string>& exports);
// The stand-in "UNRAR" image: BuildStubDll of the four RAR entry points.
TBytes BuildUnrarStub();

bool BuildExtractFile(const std::vector<LibrarySrc>& libraries, TDateTime date, TBytes& file,
                      std::string& error, int scramble = -1);
bool BuildExtractDatabase(const std::string& sourcePath, TBytes& file, std::string& error,
                          int scramble = -1);

}  // namespace qvtdb
