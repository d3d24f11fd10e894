/*
 * Turns a packed database file back into readable lines: DumpDatabase reads the whole file, picks
 * a printer from the list in Kinds(), shows the header, and goes on to inflate the body once the
 * stored checksum matches. The printer then walks the decoded records through the shared read
 * cursor of TQVTDBFile, so its reads must follow the record layout field by field. Printers answer
 * false when a read runs out, which DumpDatabase reports as damage in the output.
 */
#include "tools/qvtdb/Dump.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/zPackedText.h"
#include "rtl/SysUtils.h"
#include "tools/qvtdb/DbWriter.h"

namespace qvtdb {

namespace {

std::string Hex32(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Text of the ANSI code page, written as is with control characters escaped.
std::string Printable(const std::string& s) {
  std::string out;
  // The unsigned loop variable keeps bytes from 0x80 up positive, so they pass unchanged instead
  // of comparing below 0x20.
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Decodes records that build on each other: prev and prevMin carry the last name and smin into the
// next record, so a record cannot be decoded without those before it.
bool PrintSignatures(TQVTDBFile& f, std::ostream& out) {
  std::string prev;
  uint32_t prevMin = 0;
  for (int32_t r = 0; r < f.Header.RecCount; ++r) {
    uint8_t f1 = 0, f2 = 0;
    // Bit 0x80 of the first flag byte announces a second one. Without it f2 stays 0, and all four
    // words of sign are read from the file.
    if (!f.ReadU8(f1) || ((f1 & 0x80) && !f.ReadU8(f2))) return false;
    if (!(f1 & 0x02)) {
      uint8_t len = 0, keep = 0;
      std::string tail;
      if (!f.ReadU8(len)) return false;
      // With bit 0x01, len counts the keep byte as well as the tail: len 4 and keep 6 take the
      // first 6 bytes of the previous name and add 3 new ones. A keep beyond the previous name's
      // length takes the whole name.
      if (f1 & 0x01) {
        if (!f.ReadU8(keep) || (len > 1 && !f.ReadBytes(size_t(len) - 1, tail))) return false;
        prev = prev.substr(0, keep) + tail;
      } else if (!f.ReadBytes(len, prev)) {
        return false;
      }
    }
    uint32_t smin = 0, smax = 0, sign[4] = {0, 0, 0, 0}, script = 0;
    uint16_t v16 = 0;
    // Bit 0x08 stores smin as a 16-bit distance: after a record with 1000, a stored 24 gives 1024.
    if (f1 & 0x08) {
      if (!f.ReadU16(v16)) return false;
      smin = prevMin + v16;
    } else if (!f.ReadU32(smin)) {
      return false;
    }
    if (f1 & 0x04) {
      smax = smin;
    } else if (f2 & 0x02) {
      if (!f.ReadU16(v16)) return false;
      smax = v16;
    } else if (!f.ReadU32(smax)) {
      return false;
    }
    // A set bit 0x04, 0x08, 0x10 or 0x20 of f2 marks a word that is not stored and stays 0.
    for (int i = 0; i < 4; ++i)
      if (!(f2 & (0x04 << i)) && !f.ReadU32(sign[i])) return false;
    if ((f1 & 0x20) && !f.ReadU32(script)) return false;
    prevMin = smin;
    out << "sign " << Printable(prev) << " " << smin << " " << smax;
    for (uint32_t w : sign) out << " " << Hex32(w);
    if (f1 & 0x10) out << " nopartial";
    if (script) out << " script=" << script;
    out << "\n";
  }
  // Behind the records lies an 18-byte block with the script count at offset 10, then the scripts.
  // A shorter rest stays unread here, and DumpDatabase reports it as bytes after the records.
  if (f.Remaining() >= 18) {
    size_t start = f.Pos();
    f.Seek(start + 10);
    int32_t count = 0;
    f.ReadI32(count);
    f.Seek(start + 18);
    out << "# cure scripts: " << count << "\n";
    for (int32_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      uint16_t len = 0;
      std::string text;
      if (!f.ReadU32(id) || !f.ReadU16(len) || !f.ReadBytes(len, text)) return false;
      out << "script " << id << " " << Printable(ExpandPackedString(text)) << "\n";
    }
  }
  return true;
}

bool PrintNeural(TQVTDBFile& f, std::ostream& out) {
  for (int32_t r = 0; r < f.Header.RecCount; ++r) {
    uint8_t nl = 0;
    uint16_t pl = 0;
    std::string name, prof;
    if (!f.ReadU8(nl) || !f.ReadBytes(nl, name) || !f.ReadU16(pl) || !f.ReadBytes(pl, prof))
      return false;
    out << "profile " << Printable(name) << " " << Printable(ExpandPackedString(prof)) << "\n";
  }
  return true;
}

bool PrintRaw(TQVTDBFile& f, std::ostream& out) {
  size_t start = f.Pos();
  for (size_t off = start; off < f.Data.size(); off += 16) {
    char b[16];
    std::snprintf(b, sizeof b, "%08zX ", off - start);
    out << b;
    for (size_t i = off; i < off + 16 && i < f.Data.size(); ++i) {
      std::snprintf(b, sizeof b, " %02X", f.Data[i]);
      out << b;
    }
    out << "\n";
  }
  return true;
}

bool IsSignatureFile(const std::string& n) {
  // Eight characters is the length of "main.qvt", so the length test keeps substr from starting
  // before the text and the two parts from overlapping.
  return n == "daily.qvt" ||
         (n.rfind("main", 0) == 0 && n.size() >= 8 && n.substr(n.size() - 4) == ".qvt");
}
bool IsNeuralFile(const std::string& n) { return n == "neural.qvt"; }
bool Never(const std::string&) { return false; }

std::vector<DumpKind>& Kinds() {
  // A static inside the function is built on first use, so other sources can register kinds from
  // their initializers in whatever order those run. "raw" must stay first, since DumpDatabase
  // falls back to front().
  static std::vector<DumpKind> kinds = {
      {"raw", 0, Never, PrintRaw},
      {"signatures", 0, IsSignatureFile, PrintSignatures},
      {"neural", 0, IsNeuralFile, PrintNeural},
  };
  return kinds;
}

}  // namespace

bool ReadDumpText16(TQVTDBFile& file, std::string& out) {
  String text;
  if (!file.ReadWideText16(text)) return false;
  out = UTF8Encode(text);
  return true;
}

void RegisterDumpKind(const DumpKind& kind) { Kinds().push_back(kind); }

bool DumpDatabase(const std::string& path, const std::string& kindName, std::ostream& out,
                  std::string& error) {
  TBytes raw;
  if (!ReadInput(path, raw, error)) return false;
  std::string base =
      path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const DumpKind* kind = nullptr;
  auto& kinds = Kinds();
  for (auto it = kinds.rbegin(); it != kinds.rend() && !kind; ++it) {
    // A kind given by the caller must match the name exactly, case included, while file names are
    // compared in lower case.
    if (kindName.empty() ? it->matches(lower) : kindName == it->name) kind = &*it;
  }
  if (!kind) {
    if (!kindName.empty()) return error = "unknown database kind: " + kindName, false;
    kind = &kinds.front();
  }
  TQVTDBHeader h;
  if (!h.Read(raw.data(), raw.size())) {
    out << "file: " << base << "\nnot a database: shorter than its 30-byte header\n";
    return false;
  }
  out << "file: " << base << "\nkind: " << kind->name << " (key row " << kind->row << ")\n";
  out << "magic: " << Printable(std::string(reinterpret_cast<const char*>(h.Magic), 3)) << "\n";
  out << "date: " << UTF8Encode(DateTimeToStr(h.Date)) << "\n";
  char ver[32];
  std::snprintf(ver, sizeof ver, "%.6g", Real48ToDouble(h.MinVersion));
  out << "min engine version: " << ver
      << (DBVersionTooNew(h.MinVersion) ? " (too new for this engine)" : "") << "\n";
  out << "records: " << h.RecCount << "\nsecond count: " << h.SecondCount
      << "\nscramble byte: " << int(h.Scramble) << "\nchecksum: " << Hex32(h.CheckSum);
  // The checksum covers the file as stored, so it is compared before raw is moved away and decoded
  // in place.
  bool ok = DatabaseChecksum(raw) == h.CheckSum;
  out << (ok ? " (matches)\n" : " (does not match: damaged)\n");
  if (!ok) return false;
  TQVTDBFile f;
  f.Data = std::move(raw);
  if (!UnpackDatabaseStream(f.Data, kind->row)) {
    out << "the body does not inflate: damaged\n";
    return false;
  }
  // Printers take their record count from f.Header, which has to be filled here because h is local
  // to this function.
  f.Header.Read(f.Data.data(), f.Data.size());
  f.Seek(30);
  out << "body: " << (f.Data.size() - 30) << " bytes decoded\n";
  if (!kind->print(f, out)) {
    out << "# the body ends before the last record: damaged\n";
    return false;
  }
  // PrintRaw reads f.Data directly and leaves the cursor at 30, so its whole body would count as
  // left over.
  if (f.Remaining() > 0 && kind->print != PrintRaw)
    out << "# " << f.Remaining() << " bytes after the records\n";
  return true;
}

}  // namespace qvtdb
