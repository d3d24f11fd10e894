/*
 * Builds and prints the database of helper libraries, in which a record is a name, a 32-bit size
 * and the library's bytes. BuildExtractDatabase reads a source, loads the named files or generates
 * a stub, and passes the list to BuildExtractFile for packing; PrintExtract reads the same layout
 * back, so the two must change together. BuildStubDll writes a minimal 32-bit Windows DLL by hand:
 * first the section with its code and export tables, then the headers, which need the section's
 * final sizes.
 */
#include "tools/qvtdb/ExtractDb.h"

#include <algorithm>

#include "core/zDBContainer.h"
#include "tools/qvtdb/DbWriter.h"
#include "tools/qvtdb/Dump.h"
#include "tools/qvtdb/SignatureDb.h"

namespace qvtdb {

namespace {

// Overwrites bytes already in the buffer and does not grow it, so the buffer must reach at + 4
// beforehand.
void At32(TBytes& b, size_t at, uint32_t v) { PutLE32(&b[at], v); }
void At16(TBytes& b, size_t at, uint16_t v) { PutLE16(&b[at], v); }

// "qvtdb dump" of extract.qvt: one line per library record.
bool PrintExtract(TQVTDBFile& f, std::ostream& out) {
  for (int32_t i = 0; i < f.Header.RecCount; ++i) {
    uint8_t n = 0;
    uint32_t size = 0;
    std::string name;
    if (!f.ReadU8(n) || !f.ReadBytes(n, name) || !f.ReadU32(size) || !f.Skip(size)) return false;
    out << "library " << name << ": " << size << " bytes\n";
  }
  return true;
}

// The constant exists for its initializer, which adds the printer to the dump kinds during static
// initialization.
const bool kDumpRegistered = [] {
  RegisterDumpKind({"extract", DB_ROW_GENERAL,
                    [](const std::string& n) { return n == "extract.qvt"; }, PrintExtract});
  return true;
}();

}  // namespace

TBytes BuildStubDll(const std::vector<std::string>& exportsIn) {
  std::vector<std::string> names = exportsIn;
  std::sort(names.begin(), names.end());  // export names are kept in ascending order
  const uint32_t kSectionRva = 0x1000, kFileAlign = 0x200;
  // The section: one return instruction per export, then the export directory.
  TBytes sec(names.size() * 4, 0xC3);
  const uint32_t dir = uint32_t(sec.size());
  // Offsets within the section. With four names the code takes 16 bytes, so the 40-byte directory
  // starts at 16, the function table at 56, the name table at 72, the ordinals at 88 and the
  // strings at 96.
  const uint32_t funcs = dir + 40, nameTable = funcs + 4 * uint32_t(names.size()),
                 ords = nameTable + 4 * uint32_t(names.size());
  uint32_t strings = ords + 2 * uint32_t(names.size());
  sec.resize(strings, 0);
  const std::string dllName = "unrar.dll";
  const uint32_t dllNameAt = strings;
  sec.insert(sec.end(), dllName.begin(), dllName.end());
  sec.push_back(0);
  std::vector<uint32_t> nameAt;
  for (const std::string& n : names) {
    nameAt.push_back(uint32_t(sec.size()));
    sec.insert(sec.end(), n.begin(), n.end());
    sec.push_back(0);
  }
  const uint32_t dirSize = uint32_t(sec.size()) - dir;
  // The directory holds addresses relative to the image base, so section offsets get kSectionRva
  // added.
  At32(sec, dir + 12, kSectionRva + dllNameAt);
  At32(sec, dir + 16, 1);  // ordinal base
  At32(sec, dir + 20, uint32_t(names.size()));
  At32(sec, dir + 24, uint32_t(names.size()));
  At32(sec, dir + 28, kSectionRva + funcs);
  At32(sec, dir + 32, kSectionRva + nameTable);
  At32(sec, dir + 36, kSectionRva + ords);
  // Entry i of the three tables belongs to the i-th name in sorted order. The ordinal table stores
  // the index without the base, so the first function has index 0 there but ordinal 1.
  for (uint32_t i = 0; i < names.size(); ++i) {
    At32(sec, funcs + 4 * i, kSectionRva + 4 * i);
    At32(sec, nameTable + 4 * i, kSectionRva + nameAt[i]);
    At16(sec, ords + 2 * i, uint16_t(i));
  }
  const uint32_t rawSize = (uint32_t(sec.size()) + kFileAlign - 1) / kFileAlign * kFileAlign;
  // Must be taken before the padding is added: 170 bytes of content, for instance, give a virtual
  // size of 170 and a raw size of 512.
  const uint32_t virtSize = uint32_t(sec.size());
  sec.resize(rawSize, 0);

  // The headers fill the first kFileAlign bytes, the section follows them.
  TBytes img(kFileAlign + sec.size(), 0);
  img[0] = 'M';
  img[1] = 'Z';
  At32(img, 60, 0x40);
  // The optional header takes 224 bytes: 96 fixed ones and 16 directories of 8. The section header
  // thus starts at 64 + 24 + 224 = 312 and ends at 352, within the 512 bytes kept for the headers.
  const size_t pe = 0x40, oh = pe + 24, st = oh + 224;
  At32(img, pe, 0x4550);
  At16(img, pe + 4, 0x14C);  // i386
  At16(img, pe + 6, 1);      // one section
  At16(img, pe + 20, 224);
  At16(img, pe + 22, 0x2102);  // DLL, executable, 32-bit
  At16(img, oh, 0x10B);
  At32(img, oh + 4, rawSize);  // size of code
  At32(img, oh + 16, 0);       // no entry point
  At32(img, oh + 20, kSectionRva);
  At32(img, oh + 28, 0x10000000);  // image base
  At32(img, oh + 32, 0x1000);
  At32(img, oh + 36, kFileAlign);
  At16(img, oh + 40, 4);
  At16(img, oh + 48, 4);
  // The image size counts whole 4096-byte pages, one for the headers plus the section rounded up:
  // 0x2000 for a section of up to one page.
  At32(img, oh + 56, kSectionRva + (virtSize + 0xFFF) / 0x1000 * 0x1000);
  At32(img, oh + 60, kFileAlign);
  At16(img, oh + 68, 2);
  At32(img, oh + 92, 16);
  // Directory entry 0 is the export table. The loader takes a function address inside its range as
  // a forwarder to another library, so the code has to stay in front of dir.
  At32(img, oh + 96, kSectionRva + dir);
  At32(img, oh + 100, dirSize);
  const char text[8] = {'.', 't', 'e', 'x', 't', 0, 0, 0};
  std::copy(text, text + 8, img.begin() + Int64(st));
  At32(img, st + 8, virtSize);
  At32(img, st + 12, kSectionRva);
  At32(img, st + 16, rawSize);
  At32(img, st + 20, kFileAlign);
  At32(img, st + 36, 0x60000020);  // code, execute, read
  std::copy(sec.begin(), sec.end(), img.begin() + kFileAlign);
  return img;
}

TBytes BuildUnrarStub() {
  return BuildStubDll({"RAROpenArchiveEx", "RARCloseArchive", "RARReadHeaderEx", "RARProcessFile"});
}

bool BuildExtractFile(const std::vector<LibrarySrc>& libraries, TDateTime date, TBytes& file,
                      std::string& error, int scramble) {
  TBytes r;
  for (const LibrarySrc& l : libraries) {
    if (l.name.empty() || l.name.size() > 255) {
      error = "library names are 1 to 255 bytes";
      return false;
    }
    Put8(r, uint8_t(l.name.size()));
    PutBytes(r, l.name);
    Put32(r, uint32_t(l.image.size()));
    r.insert(r.end(), l.image.begin(), l.image.end());
  }
  DbOptions o;
  o.date = date;
  o.recordCount = int32_t(libraries.size());
  o.row = DB_ROW_GENERAL;
  o.scramble = scramble;
  file = PackDatabase(r, o);
  return true;
}

bool BuildExtractDatabase(const std::string& src, TBytes& file, std::string& error, int scramble) {
  std::vector<SourceLine> lines;
  if (!ReadSourceLines(src, lines, error)) return false;
  TDateTime date = 0;
  std::vector<LibrarySrc> libraries;
  const size_t slash = src.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : src.substr(0, slash);
  for (const SourceLine& l : lines) {
    const auto& w = l.words;
    auto bad = [&](const std::string& why) {
      error = src + ":" + std::to_string(l.number) + ": " + why;
      return false;
    };
    if (w[0] == "date") {
      // A date may carry a time after a blank, which arrives as a separate word, so the words are
      // joined again.
      std::string text;
      for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
      if (!ParseDate(text, date)) return bad("bad date");
    } else if (w[0] == "library") {
      if (w.size() != 3) return bad("library <NAME> stub|<file>");
      LibrarySrc lib;
      lib.name = w[1];
      // The word stub is tested before file names, so a file called stub has to be written as
      // "./stub".
      if (w[2] == "stub") {
        lib.image = BuildUnrarStub();
      } else if (!ReadInput(dir + "/" + w[2], lib.image, error)) {
        return bad(error);
      }
      libraries.push_back(std::move(lib));
    } else {
      return bad("unknown statement " + w[0]);
    }
  }
  // A source without library statements still gives a database, with a record count of 0.
  return BuildExtractFile(libraries, date, file, error, scramble);
}

}  // namespace qvtdb
