#include "engine/zQVTDecompress.h"

#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/zDBContainer.h"
#include "core/zSharedFunctions.h"
#include "engine/zCHMUnpacker.h"
#include "engine/zDeflate64.h"
#include "engine/zEmailParser.h"
#include "engine/zFileScanner.h"
#include "engine/zImplode.h"
#include "engine/zLibArchive.h"
#include "engine/zLibDeflate.h"
#include "engine/zOLEFile.h"
#include "engine/zUnrar.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

enum ArcKind { kindZip, kindCab, kindTar };

// A member that would break the budget of unpacked bytes or the ratio check.
class EArchiveBudget : public Exception {
 public:
  enum TKind { kMember, kScan, kBomb };
  explicit EArchiveBudget(TKind kind)
      : Exception(kind == kScan   ? u"Scan size limit reached"
                  : kind == kBomb ? u"Unpacked far beyond its packed size"
                                  : u"Member too large"),
        Kind(kind) {}
  TKind Kind;
};

// The line ending of a member the budget stopped: the member's own size, the scan's limit, or
// the ratio of a bomb.
const char16_t* BudgetText(EArchiveBudget::TKind kind) {
  return kind == EArchiveBudget::kScan   ? u" $QVT2004"
         : kind == EArchiveBudget::kBomb ? u" MailBomb detected ! $QVT2013"
                                         : u" $QVT2003";
}

// A member that could not be read whole (the others of its container still can); the message
// says why.
class EMemberDamaged : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace

// One nesting level: raises the kernel's level on entry and lowers it on every way out. It keeps
// what the ratio check needs of the container unpacked at this level: its size and the bytes its
// members have produced so far.
class TArcLevel {
 public:
  TArcLevel(TQVTDecompress& d, const String& where) : Where(where), d_(d) {
    ++d_.FIterationLevel;
    TmpName = d_.TempFileName(d_.FIterationLevel);
    d_.FLevels.push_back(this);
  }
  ~TArcLevel() {
    d_.FLevels.pop_back();
    --d_.FIterationLevel;
  }
  TArcLevel(const TArcLevel&) = delete;
  TArcLevel& operator=(const TArcLevel&) = delete;
  String TmpName;
  String Where;  // the container's display name, for the log
  Int64 ContainerSize = 0;
  Int64 Produced = 0;
  bool Saved = false;  // the member held in memory was written into TmpName (SaveMemberFile)

 private:
  TQVTDecompress& d_;
};

// Where one member's bytes go: into memory while the kernel's memory budget holds them, else
// (from the first byte that does not fit on) into the level's temporary file, created
// exclusively, never through a link. Every write is charged to the budget of unpacked bytes
// first, so nothing beyond it is stored anywhere. Packed is the member's packed size where the
// container records it (-1: not known, the container's size stands for it); a decoder that knows
// how much input it has consumed can say so with SetConsumed.
class TMemberSink : public TStream {
 public:
  TMemberSink(TQVTDecompress& d, TArcLevel& level, Int64 packed, Int64 sizeHint)
      : d_(d), level_(level), packed_(packed) {
    if (sizeHint > 0) {
      if (sizeHint > d_.MemoryBudget - d_.FMemoryHeld)
        ToFile();
      else
        bytes_.reserve(size_t(sizeHint));
    }
  }
  ~TMemberSink() override {
    Release();
    Close();
  }
  void Close() {
    if (file_.fd >= 0) platform::CloseHostFile(file_);
  }
  void SetConsumed(Int64 consumed) { packed_ = consumed; }
  void KeepCrc() { crcOn_ = true; }
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* buffer, Int64 count) override {
    if (count <= 0) return 0;
    d_.ChargeMember(level_, written_, count, packed_);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (crcOn_) crc_ = uint32_t(crc32_z(crc_, p, size_t(count)));
    if (!inFile_ && d_.FMemoryHeld + count > d_.MemoryBudget) ToFile();
    if (!inFile_) {
      bytes_.insert(bytes_.end(), p, p + count);
      d_.FMemoryHeld += count;
      held_ += count;
    } else {
      WriteAll(p, count);
    }
    written_ += count;
    return count;
  }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    if (origin == soEnd || (origin == soCurrent && offset == 0)) return written_ + offset;
    if (origin == soBeginning && offset == written_) return written_;
    throw Exception(u"Members are written in order");
  }
  Int64 Size() override { return written_; }
  Int64 Written() const { return written_; }
  uint32_t Crc() const { return crc_; }
  bool InFile() const { return inFile_; }
  // The member's bytes while it is held in memory, else null.
  const TBytes* Memory() const { return inFile_ ? nullptr : &bytes_; }
  // The whole member at once, written by fill straight into its memory: only for an empty
  // member of count bytes that fits the memory budget and breaks no limit (checked first, so
  // nothing is charged that is not kept). False, with nothing kept, when it does not fit or
  // fill fails.
  template <typename Fill>
  bool WriteWhole(Int64 count, Fill fill) {
    if (count <= 0 || inFile_ || written_ != 0 || d_.FMemoryHeld + count > d_.MemoryBudget ||
        d_.BudgetBreak(level_, 0, count, packed_) >= 0)
      return false;
    bytes_.resize(size_t(count));
    if (!fill(bytes_.data())) {
      TBytes().swap(bytes_);
      return false;
    }
    d_.ChargeMember(level_, 0, count, packed_);
    if (crcOn_) crc_ = uint32_t(crc32_z(crc_, bytes_.data(), bytes_.size()));
    d_.FMemoryHeld += count;
    held_ += count;
    written_ = count;
    return true;
  }

 private:
  void Release() {
    d_.FMemoryHeld -= held_;
    held_ = 0;
    TBytes().swap(bytes_);
  }
  // The member leaves memory: what was held goes into the temporary file first.
  void ToFile() {
    d_.CreateTempFile(level_.TmpName, file_);
    inFile_ = true;
    if (!bytes_.empty()) WriteAll(bytes_.data(), Int64(bytes_.size()));
    Release();
  }
  void WriteAll(const uint8_t* p, Int64 left) {
    while (left > 0) {
      const ssize_t n = ::write(file_.fd, p, size_t(std::min<Int64>(left, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Exception(u"Cannot write the temporary file " + level_.TmpName);
      p += n;
      left -= n;
    }
  }

  TQVTDecompress& d_;
  TArcLevel& level_;
  Int64 packed_;
  platform::HostFile file_;
  bool inFile_ = false;
  TBytes bytes_;
  Int64 held_ = 0;
  Int64 written_ = 0;
  bool crcOn_ = false;
  uint32_t crc_ = 0;
};

namespace {

// ---- libarchive over a TStream ---------------------------------------------------------------

struct ArcSource {
  TStream* stream = nullptr;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kCopyBlock);
};

la_ssize_t ArcRead(struct archive*, void* data, const void** out) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    // A member in memory is read where it lies.
    if (auto* view = dynamic_cast<TViewStream*>(src->stream)) {
      const Int64 pos = view->Position();
      const Int64 n = std::min<Int64>(Int64(kCopyBlock) * 16, view->Size() - pos);
      if (n <= 0) return 0;
      *out = view->Memory() + pos;
      view->Seek(n, soCurrent);
      return la_ssize_t(n);
    }
    *out = src->buf.data();
    return la_ssize_t(src->stream->Read(src->buf.data(), Int64(src->buf.size())));
  } catch (...) {
    return -1;
  }
}

la_int64_t ArcSeek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    const TSeekOrigin o = whence == SEEK_SET ? soBeginning : whence == SEEK_CUR ? soCurrent : soEnd;
    return src->stream->Seek(offset, o);
  } catch (...) {
    return ARCHIVE_FATAL;
  }
}

la_int64_t ArcSkip(struct archive*, void* data, la_int64_t request) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    const Int64 pos = src->stream->Seek(0, soCurrent);
    const Int64 size = src->stream->Size();
    const Int64 n = std::max<Int64>(0, std::min<Int64>(request, size - pos));
    src->stream->Seek(pos + n, soBeginning);
    return n;
  } catch (...) {
    return 0;
  }
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { qarchive::archive_read_free(a); }
};

// libarchive's words for what went wrong (some end in a line break: it never breaks the log's
// line).
String ArchiveErrorText(struct archive* a) {
  const char* e = qarchive::archive_error_string(a);
  const String text = e ? EscapeControlChars(Trim(UTF8ToString(e))) : String();
  return text.empty() ? String(u"damaged archive") : text;
}

String EntryName(struct archive_entry* e) {
  if (const char* u = qarchive::archive_entry_pathname_utf8(e)) return UTF8ToString(u);
  if (const char* m = qarchive::archive_entry_pathname(e)) return AnsiToString(m);
  return String();
}

// ---- the ZIP central directory ------------------------------------------------------------------
// libarchive reads the members; the directory gives what it does not tell: the packed size (for
// the ratio check), and method, flags, CRC and local header of the members whose methods our own
// decoders read (Deflate64, Implode).

constexpr Word kZipImplode = 6;
constexpr Word kZipDeflate64 = 9;

struct ZipEntry {
  std::string name;
  Word method = 0;
  Word flags = 0;
  uint32_t crc = 0;
  UInt64 packed = 0;
  UInt64 unpacked = 0;
  UInt64 localOffset = 0;
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  Int64 base = 0;  // added to the recorded offsets (the program before a self-extractor's archive)
  struct TNamed {
    std::vector<size_t> entries;  // of one name, in order
    size_t next = 0;              // the first not yet taken
  };
  std::unordered_map<std::string, TNamed> byName;
};

// Reads n bytes at pos; false when the stream has fewer.
bool ReadAt(TStream& s, Int64 pos, uint8_t* out, Int64 n) {
  if (pos < 0) return false;
  s.Seek(pos, soBeginning);
  return s.Read(out, n) == n;
}

ZipDirectory ReadZipDirectory(TStream& s) {
  ZipDirectory dir;
  try {
    const Int64 size = s.Size();
    const Int64 tail = std::min<Int64>(size, 65535 + 22);
    if (tail < 22) return dir;
    std::vector<uint8_t> t(static_cast<size_t>(tail));
    if (!ReadAt(s, size - tail, t.data(), tail)) return dir;
    Int64 eocd = -1;
    for (Int64 i = tail - 22; i >= 0; --i)
      if (GetLE32(&t[size_t(i)]) == 0x06054b50) {
        eocd = i;
        break;
      }
    if (eocd < 0) return dir;
    const Int64 eocdPos = size - tail + eocd;
    UInt64 cdSize = GetLE32(&t[size_t(eocd) + 12]), cdOffset = GetLE32(&t[size_t(eocd) + 16]);
    Int64 cdEnd = eocdPos;
    // Zip64: the locator just before the end record names the Zip64 end record.
    uint8_t loc[20], z64[56];
    if ((cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) && eocdPos >= 20 &&
        ReadAt(s, eocdPos - 20, loc, 20) && GetLE32(loc) == 0x07064b50) {
      const UInt64 recPos = GetLE64(loc + 8);
      // The record lies before the locator; a self-extractor shifts it by the same base.
      const Int64 at = eocdPos - 20 - 56;
      if (at >= 0 && ReadAt(s, at, z64, 56) && GetLE32(z64) == 0x06064b50) {
        cdSize = GetLE64(z64 + 40);
        cdOffset = GetLE64(z64 + 48);
        cdEnd = at;
      } else if (recPos < UInt64(size) && ReadAt(s, Int64(recPos), z64, 56) &&
                 GetLE32(z64) == 0x06064b50) {
        cdSize = GetLE64(z64 + 40);
        cdOffset = GetLE64(z64 + 48);
        cdEnd = Int64(recPos);
      }
    }
    if (cdSize > UInt64(cdEnd) || cdSize > (64u << 20)) return dir;
    const Int64 cdPos = cdEnd - Int64(cdSize);
    dir.base = cdOffset <= UInt64(cdPos) ? cdPos - Int64(cdOffset) : 0;
    std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
    if (!ReadAt(s, cdPos, cd.data(), Int64(cdSize))) return dir;
    size_t p = 0;
    while (p + 46 <= cd.size() && GetLE32(&cd[p]) == 0x02014b50 && dir.entries.size() < 1000000) {
      const size_t nameLen = GetLE16(&cd[p + 28]), extraLen = GetLE16(&cd[p + 30]),
                   commentLen = GetLE16(&cd[p + 32]);
      if (p + 46 + nameLen + extraLen + commentLen > cd.size()) break;
      ZipEntry z;
      z.flags = GetLE16(&cd[p + 8]);
      z.method = GetLE16(&cd[p + 10]);
      z.crc = GetLE32(&cd[p + 16]);
      z.packed = GetLE32(&cd[p + 20]);
      z.unpacked = GetLE32(&cd[p + 24]);
      z.localOffset = GetLE32(&cd[p + 42]);
      z.name.assign(reinterpret_cast<const char*>(&cd[p + 46]), nameLen);
      // Zip64 values in the extra field: unpacked, packed, local offset, each only when its
      // 32-bit field holds all ones.
      size_t x = p + 46 + nameLen;
      const size_t xEnd = x + extraLen;
      while (x + 4 <= xEnd) {
        const uint16_t id = GetLE16(&cd[x]), len = GetLE16(&cd[x + 2]);
        if (x + 4 + len > xEnd) break;
        if (id == 1) {
          size_t q = x + 4;
          const size_t qEnd = x + 4 + len;
          for (UInt64* v : {&z.unpacked, &z.packed, &z.localOffset})
            if (*v == 0xFFFFFFFFu && q + 8 <= qEnd) {
              *v = GetLE64(&cd[q]);
              q += 8;
            }
        }
        x += 4 + len;
      }
      dir.byName[z.name].entries.push_back(dir.entries.size());
      dir.entries.push_back(std::move(z));
      p += 46 + nameLen + extraLen + commentLen;
    }
  } catch (...) {
  }
  s.Seek(0, soBeginning);
  return dir;
}

// The directory entry of a member libarchive has reached, or null when the directory does not
// name it. Entries of one name are taken in order.
ZipEntry* FindZipEntry(ZipDirectory& dir, struct archive_entry* e) {
  const char* names[2] = {qarchive::archive_entry_pathname(e),
                          qarchive::archive_entry_pathname_utf8(e)};
  for (const char* n : names) {
    if (!n) continue;
    const auto it = dir.byName.find(n);
    if (it == dir.byName.end() || it->second.next >= it->second.entries.size()) continue;
    return &dir.entries[it->second.entries[it->second.next++]];
  }
  return nullptr;
}

// ---- archives that do not begin the file ------------------------------------------------------

// A part of another stream (an archive after a stub, the second archive of a file), read as a
// stream of its own.
class TRangeStream : public TStream {
 public:
  TRangeStream(std::unique_ptr<TStream> base, Int64 start, Int64 size)
      : base_(std::move(base)), start_(start), size_(size) {}
  Int64 Read(void* buffer, Int64 count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    base_->Seek(start_ + pos_, soBeginning);
    const Int64 n = base_->Read(buffer, std::min(count, size_ - pos_));
    if (n > 0) pos_ += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { throw EWriteError(u"The archive is read only"); }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    const Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    if (base + offset < 0) throw EReadError(u"Seek before the start of the archive");
    pos_ = base + offset;
    return pos_;
  }
  Int64 Size() override { return size_; }

 private:
  std::unique_ptr<TStream> base_;
  Int64 start_, size_, pos_ = 0;
};

// Reads up to n bytes at pos (got: how many there were); false for a position before the start.
bool ReadAtMost(TStream& s, Int64 pos, uint8_t* out, Int64 n, Int64& got) {
  got = 0;
  if (pos < 0) return false;
  s.Seek(pos, soBeginning);
  while (got < n) {
    const Int64 r = s.Read(out + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return true;
}

// An octal number of a TAR header field (leading blanks, digits, then a blank or a zero), or the
// base-256 form; -1 when the field holds neither.
Int64 TarNumber(const uint8_t* f, size_t n) {
  if (n > 0 && (f[0] & 0x80)) {
    Int64 v = f[0] & 0x3F;
    for (size_t i = 1; i < n; ++i) {
      if (v > (INT64_MAX >> 8)) return -1;
      v = (v << 8) | f[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && f[i] == ' ') ++i;
  Int64 v = 0;
  size_t digits = 0;
  for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
    if (v > (INT64_MAX >> 3)) return -1;
    v = v * 8 + (f[i] - '0');
  }
  for (; i < n; ++i)
    if (f[i] != ' ' && f[i] != 0) return -1;
  return digits ? v : -1;
}

// A TAR header block of any form (also the old one without the "ustar" mark): a name, a size and
// a checksum that is the sum of its bytes (the checksum field counted as blanks), unsigned or, as
// old writers made it, signed.
bool IsTarHeader(const uint8_t* h) {
  if (h[0] == 0 || TarNumber(h + 124, 12) < 0) return false;
  const Int64 sum = TarNumber(h + 148, 8);
  if (sum <= 0) return false;
  Int64 u = 0, v = 0;
  for (size_t i = 0; i < 512; ++i) {
    const uint8_t b = i >= 148 && i < 156 ? uint8_t(' ') : h[i];
    u += b;
    v += int8_t(b);
  }
  return sum == u || sum == v;
}

// A ZIP's end record and what it says of the archive: where the archive's offsets count from
// (its first byte, or the file's for a self-extractor whose offsets were moved), where it ends, and
// whether it is the last segment of a split archive (its directory names other segments).
struct TZipEnd {
  Int64 start = 0, end = 0;
  bool segment = false;
};

// The end record at `at`, checked against the directory it names: false when it is none.
bool ReadZipEnd(TStream& s, Int64 at, TZipEnd& z) {
  const Int64 size = s.Size();
  uint8_t r[22];
  Int64 got = 0;
  if (!ReadAtMost(s, at, r, 22, got) || got != 22 || GetLE32(r) != 0x06054b50) return false;
  UInt64 disk = GetLE16(r + 4), cdDisk = GetLE16(r + 6), here = GetLE16(r + 8),
         total = GetLE16(r + 10), cdSize = GetLE32(r + 12), cdOffset = GetLE32(r + 16);
  z.end = std::min(size, at + 22 + GetLE16(r + 20));
  Int64 cdEnd = at;
  // Zip64: the locator just before the end record, the Zip64 end record just before it.
  uint8_t loc[20], z64[56];
  if ((cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu || total == 0xFFFF) && at >= 76 &&
      ReadAtMost(s, at - 20, loc, 20, got) && got == 20 && GetLE32(loc) == 0x07064b50 &&
      ReadAtMost(s, at - 76, z64, 56, got) && got == 56 && GetLE32(z64) == 0x06064b50) {
    disk = GetLE32(z64 + 16);
    cdDisk = GetLE32(z64 + 20);
    here = GetLE64(z64 + 24);
    total = GetLE64(z64 + 32);
    cdSize = GetLE64(z64 + 40);
    cdOffset = GetLE64(z64 + 48);
    cdEnd = at - 76;
  }
  if (cdSize > UInt64(cdEnd)) return false;
  const Int64 cdPos = cdEnd - Int64(cdSize);
  uint8_t sig[4];
  if ((cdSize > 0 || total > 0) &&
      (!ReadAtMost(s, cdPos, sig, 4, got) || got != 4 || GetLE32(sig) != 0x02014b50))
    return false;
  z.segment = disk != 0 || cdDisk != 0 || here != total;
  if (cdOffset > UInt64(cdPos)) return z.segment;
  z.start = cdPos - Int64(cdOffset);
  return true;
}

// The end records of ZIP archives in [from, to), in order, each checked against its directory;
// a stop (when given) ends the search.
std::vector<std::pair<Int64, TZipEnd>> FindZipEnds(TStream& s, Int64 from, Int64 to,
                                                   const bool* stop = nullptr) {
  std::vector<std::pair<Int64, TZipEnd>> found;
  std::vector<uint8_t> buf(kCopyBlock + 4);
  for (Int64 pos = from; pos < to && found.size() < 256 && !(stop && *stop);
       pos += Int64(kCopyBlock)) {
    Int64 n = 0;
    if (!ReadAtMost(s, pos, buf.data(), std::min<Int64>(Int64(buf.size()), to - pos), n)) break;
    for (Int64 i = 0; i + 4 <= n && i < Int64(kCopyBlock); ++i) {
      if (GetLE32(&buf[size_t(i)]) != 0x06054b50) continue;
      TZipEnd z;
      if (ReadZipEnd(s, pos + i, z)) found.push_back({pos + i, z});
    }
    if (n < Int64(buf.size())) break;
  }
  return found;
}

// The last end record of the stream (in its last 64 KiB and its comment): false when there is
// none.
bool LastZipEnd(TStream& s, Int64& at, TZipEnd& z) {
  const Int64 size = s.Size();
  const Int64 tail = std::min<Int64>(size, 65535 + 22);
  if (tail < 22) return false;
  std::vector<uint8_t> t(static_cast<size_t>(tail));
  Int64 got = 0;
  if (!ReadAtMost(s, size - tail, t.data(), tail, got) || got != tail) return false;
  for (Int64 i = tail - 22; i >= 0; --i)
    if (GetLE32(&t[size_t(i)]) == 0x06054b50 && ReadZipEnd(s, size - tail + i, z)) {
      at = size - tail + i;
      return true;
    }
  return false;
}

// A ZIP member of a method libarchive does not read (Deflate64, Implode), decoded from its local
// header on by our own decoders. Raises EMemberDamaged for a damaged member.
void DecodeZipMember(TStream& in, Int64 base, const ZipEntry& z, TMemberSink& out) {
  uint8_t lh[30];
  const Int64 at = base + Int64(z.localOffset);
  if (z.localOffset > UInt64(in.Size()) || !ReadAt(in, at, lh, 30) || GetLE32(lh) != 0x04034b50)
    throw EMemberDamaged(u"$QVT2080 (no local header), $QVT2013");
  in.Seek(at + 30 + GetLE16(lh + 26) + GetLE16(lh + 28), soBeginning);
  try {
    if (z.method == kZipDeflate64)
      Inflate64(in, Int64(z.packed), out, Int64(z.unpacked), true);
    else
      Explode(in, Int64(z.packed), out, Int64(z.unpacked), z.flags);
  } catch (const EDeflate64Error& e) {
    throw EMemberDamaged(u"$QVT2080 (" + e.Message + u"), $QVT2013");
  } catch (const EImplodeError& e) {
    throw EMemberDamaged(u"$QVT2080 (" + e.Message + u"), $QVT2013");
  }
  if (UInt64(out.Written()) != z.unpacked) throw EMemberDamaged(u"$QVT2006");
  if (out.Crc() != z.crc) throw EMemberDamaged(u"$QVT2041");
}

// Name stored in a GZIP header, or empty.
String GzipStoredName(TStream& s) {
  String name;
  try {
    uint8_t h[10];
    if (s.Read(h, 10) != 10 || h[0] != 0x1F || h[1] != 0x8B) return name;
    const uint8_t flags = h[3];
    if (flags & 4) {
      uint8_t l[2];
      if (s.Read(l, 2) != 2) return name;
      s.Seek(GetLE16(l), soCurrent);
    }
    if (flags & 8) {
      std::string n;
      char c = 0;
      while (n.size() < 1024 && s.Read(&c, 1) == 1 && c != 0) n.push_back(c);
      name = AnsiToString(n);
    }
  } catch (...) {
  }
  s.Seek(0, soBeginning);
  return name;
}

// The unpacked size a GZIP file announces in its last four bytes (modulo 4 GiB), to hold the
// member in one piece; -1 when it cannot be read. Only a hint: nothing relies on it.
Int64 GzipSizeHint(TStream& s) {
  try {
    const Int64 size = s.Size();
    if (size < 18) return -1;
    uint8_t t[4];
    s.Seek(size - 4, soBeginning);
    const bool ok = s.Read(t, 4) == 4;
    s.Seek(0, soBeginning);
    // Deflate packs at most about 1032 to 1.
    return ok ? std::min<Int64>(GetLE32(t), size * 1032) : -1;
  } catch (...) {
    return -1;
  }
}

// The member of a GZIP file without a stored name: the file's own name without its extension,
// ".tgz" and ".taz" becoming ".tar", as gzip names what it unpacks.
String GzipMemberName(const String& container) {
  String name = container;
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != String::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot == String::npos || dot == 0) return name;
  const String ext = LowerCase(name.substr(dot));
  name.resize(dot);
  if (ext == u".tgz" || ext == u".taz") name += u".tar";
  return name;
}

}  // namespace

// ---- chain names and helpers ------------------------------------------------------------------

String GetArcChainName(const TQVTArcInfoArray& chain) {
  String s;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i == 0) s = DisplayFileName(chain[0].MainArcName);
    // Member names are data: a line break in one never starts a line of the log.
    s += u"/{" + EscapeControlChars(chain[i].ArcType) + u"}/" +
         EscapeControlChars(chain[i].AArcFileName);
  }
  return s;
}

namespace {
// The name a container's lines show: the chain's display name, or the file's own, as every
// other line of the scan shows it (on this computer its host path).
String WhereOf(const String& AFileName, const TQVTArcInfoArray& chain) {
  return chain.empty() ? DisplayFileName(AFileName) : GetArcChainName(chain);
}
}  // namespace

bool StartsWithText(const AnsiString& prefix, const AnsiString& text) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// ---- TQVTDecompress ---------------------------------------------------------------------------

TQVTDecompress::TQVTDecompress(const String& ABasePath)
    : FDatabasePath(ABasePath), FPrefix(u"qvt_" + IntToStr(Int64(::getpid()))) {}

TQVTDecompress::~TQVTDecompress() = default;

void TQVTDecompress::SetTempPath(const String& value) {
  FTempPath = value;
  FTempFolder.reset();
}

std::unique_ptr<TStream> OpenMemberStream(const TQVTArcInfo& AMember) {
  if (AMember.Data) return std::make_unique<TViewStream>(*AMember.Data);
  return std::make_unique<TFileStream>(AMember.TmpFileName, fmOpenRead | fmShareDenyNone);
}

bool CheckMember(TFileScanner& AScanner, const TQVTArcInfo& AMember) {
  if (!AMember.Data) return AScanner.CheckFile(AMember.TmpFileName);
  AScanner.SetFileName(AMember.TmpFileName);
  return AScanner.CheckBuffer(AMember.Data->data(), AMember.Data->size());
}

std::unique_ptr<TStream> TQVTDecompress::OpenInput(const String& AFileName,
                                                   const TQVTArcInfoArray& chain) {
  if (!chain.empty() && chain.back().Data && chain.back().TmpFileName == AFileName)
    return std::make_unique<TViewStream>(*chain.back().Data);
  if (FInput && AFileName == FInputName)
    return std::make_unique<THostFileStream>(FInput->fd, FInput->size);
  return std::make_unique<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
}

bool TQVTDecompress::OpenTempFolder() {
  String dir = FTempPath;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/') dir += u'\\';
  if (FTempFolder && FTempFolderDir == dir) return true;
  FTempFolder.reset();
  FTempFolderDir = dir;
  return !dir.empty() && platform::OwnFolder::Open(dir, FTempFolder) == 0;
}

namespace {
// The name part of a temporary file of the kernel's folder, or empty when name lies elsewhere.
String OwnLeaf(const String& name, const String& dir) {
  if (dir.empty() || name.size() <= dir.size() || name.compare(0, dir.size(), dir) != 0) return {};
  String leaf = name.substr(dir.size());
  return leaf.find_first_of(u"\\/") == String::npos ? leaf : String();
}
}  // namespace

void TQVTDecompress::CreateTempFile(const String& name, platform::HostFile& out) {
  const String leaf = OpenTempFolder() ? OwnLeaf(name, FTempFolderDir) : String();
  auto create = [&] {
    return !leaf.empty() ? FTempFolder->CreateFile(leaf, out)
                         : platform::OpenHostFile(name, win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                                  win::FILE_ATTRIBUTE_NORMAL, out);
  };
  uint32_t e = create();
  // A file (or a link) of that name left behind goes first: the file is created exclusively.
  if (e == win::ERROR_FILE_EXISTS || e == win::ERROR_ALREADY_EXISTS) {
    NoteTempFile(name);
    DeleteTempFile(name);
    e = create();
  }
  if (!e) NoteTempFile(name);
  if (e)
    throw Exception(u"Cannot create the temporary file " + name + u" (error " + IntToStr(Int64(e)) +
                    u")");
}

bool TQVTDecompress::SaveMemberFile(const TQVTArcInfo& AMember) {
  if (!AMember.Data) return true;
  for (TArcLevel* level : FLevels) {
    if (level->TmpName != AMember.TmpFileName) continue;
    if (level->Saved) return true;
    try {
      platform::HostFile f;
      CreateTempFile(level->TmpName, f);
      level->Saved = true;
      const uint8_t* p = AMember.Data->data();
      size_t left = AMember.Data->size();
      bool ok = true;
      while (ok && left > 0) {
        const ssize_t n = ::write(f.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) p += n, left -= size_t(n);
      }
      platform::CloseHostFile(f);
      return ok;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

String TQVTDecompress::TempFileName(Integer level) const {
  String dir = FTempPath;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/') dir += u'\\';
  return dir + FPrefix + u"_" + IntToStr(level) + u".tmp";
}

void TQVTDecompress::AddError(const String&) {}

bool TQVTDecompress::DoFileExtracted(const String& outer, const String& arcType,
                                     const TQVTArcInfoArray& chain, const String& tmpFile,
                                     const String& memberName, const TBytes* data) {
  if (!FOnQVTFileExtracted) return false;
  try {
    TQVTArcInfoArray c;
    c.reserve(chain.size() + 1);
    c = chain;
    c.push_back(TQVTArcInfo{outer, arcType, memberName, tmpFile, data});
    return FOnQVTFileExtracted(c);
  } catch (...) {
    return false;
  }
}

bool TQVTDecompress::DoCheckName(const String& name) {
  if (name.empty() || !FOnQVTFileCheckName) return true;
  return FOnQVTFileCheckName(name);
}

bool TQVTDecompress::DoExtractLog(const String& text, Integer level) {
  if (FOnQVTExtractLog && (DebugLogMode || level != 10)) {
    FOnQVTExtractLog(text, level);
    return true;
  }
  return false;
}

void TQVTDecompress::ReportUnchecked(const String& text) {
  NotFullyChecked = true;
  ++UncheckedCount;
  DoExtractLog(text, 2);
}

void TQVTDecompress::ReportFailed(const String& what, const std::exception& ex) {
  const Exception* qe = dynamic_cast<const Exception*>(&ex);
  ArchiveError = true;
  ReportUnchecked(what + u" " + (qe ? qe->Message : UTF8ToString(ex.what())) + u", $QVT2013");
}

bool TQVTDecompress::IsBomb(Int64 unpacked, Int64 packed) {
  return unpacked > kBombSize &&
         double(unpacked) / (double(packed < 0 ? 0 : packed) + 2.0) > kBombRatio;
}

int TQVTDecompress::BudgetBreak(const TArcLevel& level, Int64 written, Int64 count,
                                Int64 packed) const {
  if (written + count > MaxMemberSize) return EArchiveBudget::kMember;
  if (FScanBytes + count > MaxScanBytes) return EArchiveBudget::kScan;
  if (DetectMailBomb && (IsBomb(written + count, packed < 0 ? level.ContainerSize : packed) ||
                         IsBomb(level.Produced + count, level.ContainerSize)))
    return EArchiveBudget::kBomb;
  return -1;
}

void TQVTDecompress::ChargeMember(TArcLevel& level, Int64 written, Int64 count, Int64 packed) {
  const int kind = BudgetBreak(level, written, count, packed);
  if (kind >= 0) throw EArchiveBudget(EArchiveBudget::TKind(kind));
  FScanBytes += count;
  level.Produced += count;
}

bool TQVTDecompress::RefuseAnnounced(TArcLevel& level, const String& member, Int64 unpacked,
                                     Int64 packed) {
  // A size the container does not record is no bomb: the member is not unpacked, as said.
  if (unpacked < 0) {
    ReportUnchecked(level.Where + u" " + member + u" $QVT6682");
    return true;
  }
  if (DetectMailBomb && (IsBomb(unpacked, packed < 0 ? level.ContainerSize : packed) ||
                         IsBomb(level.Produced + unpacked, level.ContainerSize))) {
    ReportUnchecked(level.Where + u" " + member + BudgetText(EArchiveBudget::kBomb));
    return true;
  }
  if (unpacked > MaxMemberSize) {
    ReportUnchecked(level.Where + u" " + member + BudgetText(EArchiveBudget::kMember));
    return true;
  }
  return false;
}

void TQVTDecompress::DeleteTempFile(const String& name) {
  const auto made = FTempMade.find(name);
  if (made == FTempMade.end()) return;
  // The kernel's own files go by their exact names; anything else as a file of the machine.
  if (OpenTempFolder()) {
    const String leaf = OwnLeaf(name, FTempFolderDir);
    if (!leaf.empty() && FTempFolder->Remove(leaf)) {
      FTempMade.erase(made);
      return;
    }
  }
  const auto* w = reinterpret_cast<win::LPCWSTR>(name.c_str());
  bool gone = win::DeleteFileW(w) || win::GetLastError() == win::ERROR_FILE_NOT_FOUND;
  if (!gone) {
    win::SetFileAttributesW(w, 0);
    gone = win::DeleteFileW(w) || win::GetLastError() == win::ERROR_FILE_NOT_FOUND;
  }
  if (gone) FTempMade.erase(made);
}

void TQVTDecompress::DelTempFiles() {
  try {
    for (Integer level = 0; level <= kMaxIterationLevel + 1; ++level)
      DeleteTempFile(TempFileName(level));
  } catch (...) {
  }
}

namespace {

// The archives and compressed files recognised here and not unpacked (no reader here reads them,
// or they are not opened): each said with the key of its name.
enum TUnreadFormat { ufNone, uf7z, ufCpio, ufIso, ufLha, ufAlz, ufXz, ufBzip2, ufZstd, uf7zPart };

const char16_t* UnreadFormatKey(int f) {
  switch (f) {
    case uf7z:
      return u"$QVT6951";
    case ufCpio:
      return u"$QVT6952";
    case ufIso:
      return u"$QVT6953";
    case ufLha:
      return u"$QVT6954";
    case ufAlz:
      return u"$QVT6955";
    case ufXz:
      return u"$QVT6956";
    case ufBzip2:
      return u"$QVT6957";
    default:
      return u"$QVT6958";
  }
}

bool AllOf(const uint8_t* p, size_t n, const char* set) {
  for (size_t i = 0; i < n; ++i)
    if (!p[i] || !std::strchr(set, p[i])) return false;
  return true;
}

// Which of those formats the first bytes of a file (Buf1: 2000 bytes, zeros after its end) show
// by their headers, as the readers of the field know them.
int UnreadFormat(const uint8_t* b, Int64 size) {
  // 7z by its six-byte mark, whatever version its next two bytes give.
  if (std::memcmp(b, "7z\xBC\xAF\x27\x1C", 6) == 0) {
    // A part of a split 7z archive (or one cut short): its header lies past the end.
    const UInt64 next = GetLE64(b + 12), len = GetLE64(b + 20);
    return next > UInt64(INT64_MAX) - 64 || len > UInt64(INT64_MAX) - 64 - next ||
                   Int64(32 + next + len) > size
               ? uf7zPart
               : uf7z;
  }
  static const uint8_t kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  if (std::memcmp(b, kXz, 6) == 0) return ufXz;
  if (b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9' &&
      (std::memcmp(b + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
       std::memcmp(b + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
    return ufBzip2;
  // A zstd frame: its magic and a frame header whose reserved bit is clear; or skippable frames
  // first (magic 184D2A50 to 184D2A5F and their size), followed by a frame where the start holds
  // it, else the size of the first one within the file.
  if (GetLE32(b) == 0xFD2FB528u && (b[4] & 0x08) == 0) return ufZstd;
  if ((GetLE32(b) & 0xFFFFFFF0u) == 0x184D2A50u) {
    UInt64 at = 0;
    for (int frames = 0; frames < 16 && at + 8 <= TFileScanner::kStartLen; ++frames) {
      const uint32_t magic = GetLE32(b + at);
      if (magic == 0xFD2FB528u) return (b[at + 4] & 0x08) == 0 ? ufZstd : ufNone;
      if ((magic & 0xFFFFFFF0u) != 0x184D2A50u) return ufNone;
      at += 8 + UInt64(GetLE32(b + at + 4));
      if (Int64(at) > size) return ufNone;
    }
    return ufZstd;
  }
  // ALZ: the archive's mark, then a file header or the end of the archive.
  if (std::memcmp(b, "ALZ\x01", 4) == 0 &&
      (std::memcmp(b + 8, "BLZ\x01", 4) == 0 || std::memcmp(b + 8, "CLZ\x01", 4) == 0))
    return ufAlz;
  // LHA: the method "-lh?-" or "-lz?-" after the header's size and checksum, and a header level
  // of 0 to 3.
  if (b[2] == '-' && b[3] == 'l' && b[6] == '-' && b[20] <= 3 &&
      ((b[4] == 'h' && ((b[5] >= '0' && b[5] <= '7') || b[5] == 'd')) ||
       (b[4] == 'z' && (b[5] == 's' || b[5] == '4' || b[5] == '5'))))
    return ufLha;
  // cpio: the portable form (octal fields), the new forms (hexadecimal fields), the binary form
  // (its name's length and the zero that ends the name).
  if (std::memcmp(b, "070707", 6) == 0 && AllOf(b + 6, 70, "01234567")) return ufCpio;
  if ((std::memcmp(b, "070701", 6) == 0 || std::memcmp(b, "070702", 6) == 0) &&
      AllOf(b + 6, 104, "0123456789abcdefABCDEF"))
    return ufCpio;
  for (const bool le : {true, false}) {
    auto w = [&](size_t at) {
      return le ? Word(b[at] | (b[at + 1] << 8)) : Word((b[at] << 8) | b[at + 1]);
    };
    if (w(0) != 070707) continue;
    const Word mode = w(6), nameLen = w(20);
    if ((mode & 0170000) != 0 && nameLen >= 2 && nameLen <= 1024 && 26 + nameLen <= 2000 &&
        b[26 + nameLen - 1] == 0 && b[26] != 0)
      return ufCpio;
  }
  return ufNone;
}

// A TAR archive begins here: the "ustar" mark, or a header of the old form that its checksum
// shows.
bool TarStart(const uint8_t* b) {
  return std::memcmp(b + 257, "ustar", 5) == 0 || std::memcmp(b + 257, "GNUtar", 6) == 0 ||
         IsTarHeader(b);
}

bool PlausibleLocalHeader(const uint8_t* h);

// A ZIP that does not begin the file (after a stub, padding or another archive, or with other
// bytes after it), found by its end record among the last bytes of the file (t, n of them): one
// whose comment runs to the end of the file, or one whose directory, as it gives it, fits before
// it (entries of this disk as many as in all, each at least a directory header's size).
bool ZipEndIn(const uint8_t* t, size_t n, Int64 fileSize) {
  if (n < 22) return false;
  // From the end back, each "P" where a record may begin (the C library finds them).
  for (size_t places = n - 22 + 1; places > 0;) {
    const void* p = memrchr(t, 'P', places);
    if (!p) return false;
    const size_t i = size_t(static_cast<const uint8_t*>(p) - t);
    places = i;
    if (GetLE32(t + i) != 0x06054b50) continue;
    if (i + 22 + GetLE16(t + i + 20) == n) return true;
    const Int64 at = fileSize - Int64(n) + Int64(i);
    const uint32_t here = GetLE16(t + i + 8), total = GetLE16(t + i + 10),
                   cdSize = GetLE32(t + i + 12);
    if (total > 0 && here == total && cdSize >= 46u * total && Int64(cdSize) <= at) return true;
  }
  return false;
}

// A ZIP's first local header within the file's first bytes, past its first byte (a ZIP with other
// bytes before it whose end record lies further from the end than the last bytes reach).
bool ZipLocalHeaderIn(const uint8_t* b, size_t n) {
  for (size_t i = 1; i + 30 <= n; ++i) {
    const void* p = std::memchr(b + i, 'P', n - 30 - i + 1);
    if (!p) return false;
    i = size_t(static_cast<const uint8_t*>(p) - b);
    if (GetLE32(b + i) == 0x04034b50 && PlausibleLocalHeader(b + i)) return true;
  }
  return false;
}

}  // namespace

// The signature tests, in their order; a file may start several unpackers.
std::vector<TQVTDecompress::TUnpackerHit> TQVTDecompress::MatchUnpackers(
    const TFileScanner& FileScanner) {
  std::vector<TUnpackerHit> hits;
  const TQVTFileInfo& info = FileScanner.PEFileInfo;
  const uint8_t* b1 = FileScanner.Buf1;
  // Whatever follows a program's sections: a self-extractor's archive, a joined program, archives
  // found where they stand (OverlayDecompress).
  if (info.IsPEFile && info.PE_HeaderSize > 0 && Int64(info.PE_HeaderSize) < Int64(info.Size))
    hits.push_back({upOverlay, Cardinal(info.PE_HeaderSize)});
  // A ZIP that does not begin the file, found by its end record (also after a self-extractor's
  // program that is no PE file).
  const bool zipStart =
      !info.IsEXEFile &&
      (std::memcmp(b1, "PK\x03\x04", 4) == 0 ||
       ((std::memcmp(b1, "PK\x07\x08", 4) == 0 || std::memcmp(b1, "PK00", 4) == 0) &&
        std::memcmp(b1 + 4, "PK\x03\x04", 4) == 0));
  if (!info.IsPEFile &&
      (zipStart || ZipEndIn(FileScanner.BufEnd, FileScanner.EndLen, Int64(info.Size)) ||
       (!info.IsEXEFile &&
        ZipLocalHeaderIn(b1, std::min<size_t>(size_t(std::max<int32_t>(info.Size, 0)),
                                              TFileScanner::kStartLen)))))
    hits.push_back({upZip, 0});
  if (!info.IsEXEFile) {
    // ARJ: the main header's mark, a basic header size the format allows and the file type of
    // a main header (2), so that other data beginning 60 EA is not taken for it.
    const Word arjHeader = GetLE16(b1 + 2);
    if (b1[0] == 0x60 && b1[1] == 0xEA && arjHeader >= 30 && arjHeader <= 2600 && b1[10] == 2)
      hits.push_back({upArj, 0});
    if (std::memcmp(b1, "MSCF", 4) == 0) hits.push_back({upCab, 0});
    if (b1[0] == 0x1F && b1[1] == 0x8B) hits.push_back({upGzip, 0});
    if (TarStart(b1)) hits.push_back({upTar, 0});
    if (std::memcmp(b1, "ITSF", 4) == 0) hits.push_back({upChm, 0});
    if (std::memcmp(b1, "Rar!", 4) == 0) hits.push_back({upRar, 0});
    if (std::memcmp(b1, "\xD0\xCF\x11\xE0\xA1\xB1", 6) == 0) hits.push_back({upOle, 0});
    if (const int f = UnreadFormat(b1, Int64(info.Size))) hits.push_back({upNoReader, Cardinal(f)});
    AnsiString head;
    for (size_t i = 0; i < 14 && b1[i] != 0; ++i) head.push_back(char(b1[i]));
    static const char* const kMailPrefixes[] = {
        "From",         ">From",        "For:",          "Received:",   "Reply-To:",
        "Return-Path:", "Return-path:", "Delivered-To:", "X-Symantec-", "X-EVS",
        "ID:",          "Date:",        "X-UIDL:"};
    bool mail = false;
    for (const char* p : kMailPrefixes) mail = mail || StartsWithText(p, head);
    // Any other header a mail file begins with, in any letter case ("Subject:", "return-path:").
    // (Buf1 holds the first 2000 bytes, zeros after the end of a shorter file.)
    if (mail || LooksLikeMailHeader(b1, 2000)) hits.push_back({upMail, 0});
    if (StartsWithText("begin", head)) hits.push_back({upUU, 0});
  }
  return hits;
}

bool TQVTDecompress::IsContainer(const TFileScanner& FileScanner) {
  for (const TUnpackerHit& h : MatchUnpackers(FileScanner))
    if (h.Unpacker != upOverlay) return true;
  // A program whose sections are followed by an archive or a program (the window the
  // fingerprint holds).
  const TQVTFileInfo& info = FileScanner.PEFileInfo;
  if (!info.IsPEFile || info.PE_HeaderSize <= 0 || Int64(info.PE_HeaderSize) >= Int64(info.Size))
    return false;
  const uint8_t* b6 = FileScanner.Buf6;
  if (std::memcmp(b6, "Rar!", 4) == 0 || std::memcmp(b6, "PK\x03\x04", 4) == 0 ||
      std::memcmp(b6, "7z\xBC\xAF\x27\x1C", 6) == 0)
    return true;
  for (Cardinal i = 0; i <= 126; ++i)
    if (b6[i] == 'M' && b6[i + 1] == 'Z') return true;
  return false;
}

bool TQVTDecompress::ScanFile(const String& AFileName, const TFileScanner& FileScanner,
                              const TQVTArcInfoArray& QVTArcInfo,
                              const platform::HostFile* AOpened) {
  // The caller's open file stands for AFileName while this file is unpacked.
  const platform::HostFile* prevInput = FInput;
  const String prevName = FInputName;
  if (AOpened && AOpened->fd >= 0) {
    FInput = AOpened;
    FInputName = AFileName;
  }
  struct Restore {
    TQVTDecompress& d;
    const platform::HostFile* input;
    const String& name;
    ~Restore() {
      d.FInput = input;
      d.FInputName = name;
    }
  } restore{*this, prevInput, prevName};
  return ScanFile(AFileName, FileScanner, QVTArcInfo);
}

bool TQVTDecompress::ScanFile(const String& AFileName, const TFileScanner& FileScanner,
                              const TQVTArcInfoArray& QVTArcInfo) {
  ArchiveError = false;
  if (FIterationLevel == 0) {
    FScanBytes = 0;
    NotFullyChecked = false;
  }
  try {
    std::vector<TUnpackerHit> hits = MatchUnpackers(FileScanner);
    // An ISO 9660 disc image: its first volume descriptor lies at 32768, past what the
    // fingerprint holds, and is read for a file that nothing else claims and that begins as an
    // image does (its system area: zeros, or a boot record ending 55 AA for a disk and a CD).
    const TQVTFileInfo& info = FileScanner.PEFileInfo;
    const uint8_t* b1 = FileScanner.Buf1;
    if (hits.empty() && !info.IsEXEFile && Int64(info.Size) >= 32768 + 2048 &&
        ((b1[510] == 0x55 && b1[511] == 0xAA) ||
         std::all_of(b1, b1 + TFileScanner::kStartLen, [](uint8_t b) { return b == 0; }))) {
      uint8_t vd[6];
      Int64 got = 0;
      std::unique_ptr<TStream> in = OpenInput(AFileName, QVTArcInfo);
      if (ReadAtMost(*in, 32768, vd, 6, got) && got == 6 && std::memcmp(vd + 1, "CD001", 5) == 0 &&
          (vd[0] <= 3 || vd[0] == 255))
        hits.push_back({upNoReader, Cardinal(ufIso)});
    }
    for (const TUnpackerHit& h : hits) {
      switch (h.Unpacker) {
        case upOverlay:
          OverlayDecompress(AFileName, QVTArcInfo, h.Rel);
          break;
        case upZip:
          ZipDecompress(AFileName, QVTArcInfo, false);
          break;
        case upArj:
          ARJDecompress(AFileName, QVTArcInfo);
          break;
        case upNoReader:
          NoReaderDecompress(AFileName, QVTArcInfo, Integer(h.Rel));
          break;
        case upCab:
          CabDecompress(AFileName, QVTArcInfo);
          break;
        case upGzip:
          GZDecompress(AFileName, QVTArcInfo);
          break;
        case upTar:
          TARDecompress(AFileName, QVTArcInfo);
          break;
        case upChm:
          CHMDecompress(AFileName, QVTArcInfo);
          break;
        case upRar:
          RarDecompress(AFileName, QVTArcInfo, false);
          break;
        case upOle:
          OLEDecompress(AFileName, QVTArcInfo, false);
          break;
        case upMail:
          EmailDecompress(AFileName, QVTArcInfo);
          break;
        case upUU:
          Base64Decompress(AFileName, QVTArcInfo);
          break;
      }
    }
  } catch (const std::exception& ex) {
    // An unpacker without a handler of its own (help files, mail): the remaining tests are
    // skipped, and the file is said to be not fully checked.
    ReportFailed(WhereOf(AFileName, QVTArcInfo), ex);
    return false;
  } catch (...) {
    ArchiveError = true;
    ReportUnchecked(WhereOf(AFileName, QVTArcInfo) + u" $QVT2040");
    return false;
  }
  return !FileScanner.PEFileInfo.IsEXEFile;
}

// The checks before a container is opened as one more level: the depth limit and a temporary
// folder to extract into. A refusal is reported as not fully checked.
bool TQVTDecompress::CanOpenLevel(const String& where) {
  if (FIterationLevel > kMaxIterationLevel) {
    ReportUnchecked(where + u" $QVT2001");
    return false;
  }
  if (FTempPath.empty()) {
    ReportUnchecked(where + u" $QVT2002");
    return false;
  }
  return true;
}

// Writes one member through fill into the level's temporary file and hands it on. A budget
// break or a damaged member is reported (the member's temporary file goes); other errors
// propagate to the unpacker's own handler. Answers false when the budget of the whole scan is
// spent (the unpacker stops then).
template <typename Fill>
bool TQVTDecompress::ExtractMember(TArcLevel& level, const String& AFileName, const String& arcType,
                                   const TQVTArcInfoArray& chain, const String& member,
                                   Int64 packed, Fill fill, Int64 sizeHint) {
  std::unique_ptr<TMemberSink> out;
  // What a member left in the temporary file goes with it.
  auto discard = [&] {
    const bool inFile = out && out->InFile();
    out.reset();
    if (inFile) DeleteTempFile(level.TmpName);
  };
  try {
    out = std::make_unique<TMemberSink>(*this, level, packed, sizeHint);
    fill(*out);
    out->Close();
    // A member cut short by a stop is not handed on.
    if (StopF) {
      discard();
      return false;
    }
  } catch (const EArchiveBudget& b) {
    discard();
    ReportUnchecked(level.Where + u" " + member + BudgetText(b.Kind));
    return b.Kind != EArchiveBudget::kScan;
  } catch (const EMemberDamaged& x) {
    discard();
    ArchiveError = true;
    ReportUnchecked(level.Where + u" " + member + u" " + x.Message);
    return true;
  } catch (...) {
    discard();
    throw;
  }
  level.Saved = false;
  DoFileExtracted(AFileName, arcType, chain, level.TmpName, member, out->Memory());
  const bool inFile = out->InFile() || level.Saved;
  level.Saved = false;
  out.reset();  // the memory goes before the next member
  if (inFile) DeleteTempFile(level.TmpName);
  return true;
}

// The frame shared by the formats read through libarchive here (RAR goes through the RAR entry
// points, which our adapter serves over libarchive too).
bool TQVTDecompress::LibArchiveDecompress(const String& AFileName,
                                          const TQVTArcInfoArray& QVTArcInfo, int kind,
                                          const String& arcType, Int64 rangeStart, Int64 rangeEnd) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  String member;
  // The archive: the whole file, or the part of it between rangeStart and rangeEnd.
  auto open = [&]() -> std::unique_ptr<TStream> {
    std::unique_ptr<TStream> in = OpenInput(AFileName, QVTArcInfo);
    if (rangeEnd < 0) return in;
    const Int64 end = std::min(rangeEnd, in->Size());
    const Int64 start = std::min(rangeStart, end);
    if (auto* view = dynamic_cast<TViewStream*>(in.get()))
      return std::make_unique<TViewStream>(view->Memory() + start, size_t(end - start));
    return std::make_unique<TRangeStream>(std::move(in), start, end - start);
  };
  try {
    std::unique_ptr<TStream> input = open();
    TStream& fs = *input;
    level.ContainerSize = fs.Size();
    ZipDirectory zipDir;
    if (kind == kindZip) zipDir = ReadZipDirectory(fs);

    std::unique_ptr<struct archive, ArchiveDeleter> a(qarchive::archive_read_new());
    if (!a)
      throw Exception(qarchive::Available() ? String(u"out of memory") : qarchive::NotLoadedText());
    switch (kind) {
      case kindZip:
        qarchive::archive_read_support_format_zip_seekable(a.get());
        if (!DefaultPass.empty())
          qarchive::archive_read_add_passphrase(a.get(), StringToAnsi(DefaultPass).c_str());
        break;
      case kindCab:
        qarchive::archive_read_support_format_cab(a.get());
        break;
      case kindTar:
        qarchive::archive_read_support_format_tar(a.get());
        break;
    }
    ArcSource src;
    src.stream = &fs;
    qarchive::archive_read_set_callback_data(a.get(), &src);
    qarchive::archive_read_set_read_callback(a.get(), ArcRead);
    qarchive::archive_read_set_seek_callback(a.get(), ArcSeek);
    qarchive::archive_read_set_skip_callback(a.get(), ArcSkip);
    if (qarchive::archive_read_open1(a.get()) != ARCHIVE_OK)
      throw Exception(ArchiveErrorText(a.get()));

    std::vector<uint8_t> buf(kCopyBlock);
    for (;;) {
      if (StopF) break;
      member.clear();
      struct archive_entry* e = nullptr;
      const int r = qarchive::archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw Exception(ArchiveErrorText(a.get()));
      member = EntryName(e);
      const ZipEntry* z = kind == kindZip ? FindZipEntry(zipDir, e) : nullptr;
      const bool sizeKnown = qarchive::archive_entry_size_is_set(e);
      const Int64 size = sizeKnown ? Int64(qarchive::archive_entry_size(e)) : -1;
      const Int64 packed = z ? Int64(z->packed) : -1;
      if (qarchive::archive_entry_filetype(e) != AE_IFREG &&
          qarchive::archive_entry_filetype(e) != 0)
        continue;
      if (sizeKnown && size == 0) {
        // An empty member; one whose packed bytes unpack to anything is damaged, and said.
        if (z && z->packed > 0 && z->method != kZipDeflate64 && z->method != kZipImplode &&
            !qarchive::archive_entry_is_data_encrypted(e)) {
          const la_ssize_t n = qarchive::archive_read_data(a.get(), buf.data(), buf.size());
          if (n == ARCHIVE_FATAL) throw Exception(ArchiveErrorText(a.get()));
          if (n != 0) {
            ArchiveError = true;
            ReportUnchecked(where + u" " + member +
                            (n > 0 ? String(u" $QVT2006")
                                   : u" $QVT2080 (" + ArchiveErrorText(a.get()) + u"), $QVT2013"));
          }
        }
        continue;
      }
      if (!DoCheckName(member)) continue;
      if ((kind == kindCab && qarchive::archive_entry_is_encrypted(e)) ||
          (qarchive::archive_entry_is_data_encrypted(e) && DefaultPass.empty()) ||
          (z && (z->flags & 1) && (z->method == kZipDeflate64 || z->method == kZipImplode))) {
        ReportUnchecked(where + u" " + member + u" $QVT2005");
        continue;
      }
      if (sizeKnown && RefuseAnnounced(level, member, size, packed)) continue;
      bool go = true;
      if (z && (z->method == kZipDeflate64 || z->method == kZipImplode)) {
        go = ExtractMember(
            level, AFileName, arcType, QVTArcInfo, member, packed,
            [&](TStream& out) {
              auto& sink = static_cast<TMemberSink&>(out);
              sink.KeepCrc();
              std::unique_ptr<TStream> in = open();
              DecodeZipMember(*in, zipDir.base, *z, sink);
            },
            Int64(z->unpacked));
      } else {
        go = ExtractMember(
            level, AFileName, arcType, QVTArcInfo, member, packed,
            [&](TStream& out) {
              for (;;) {
                const la_ssize_t n = qarchive::archive_read_data(a.get(), buf.data(), buf.size());
                if (n == ARCHIVE_FATAL) throw Exception(ArchiveErrorText(a.get()));
                // This member cannot be read (a method libarchive lacks); the
                // others still can.
                if (n < 0)
                  throw EMemberDamaged(u"$QVT2080 (" + ArchiveErrorText(a.get()) + u"), $QVT2013");
                if (n == 0) break;
                out.WriteBuffer(buf.data(), n);
              }
              if (sizeKnown && out.Size() != size) throw EMemberDamaged(u"$QVT2006");
            },
            sizeKnown ? size : -1);
      }
      if (!go) break;
    }
  } catch (const std::exception& ex) {
    ReportFailed(where + (member.empty() ? String() : u" " + member), ex);
    return false;
  }
  return true;
}

bool TQVTDecompress::ZipDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool IsSFX) {
  if (IsSFX) return LibArchiveDecompress(AFileName, QVTArcInfo, kindZip, u"ZIP-SFX");
  // The archives of the file, by their end records: the last one, and those before it when it
  // does not begin the file (a stub, padding or another archive before it).
  const String where = WhereOf(AFileName, QVTArcInfo);
  std::vector<std::pair<Int64, Int64>> archives;
  try {
    std::unique_ptr<TStream> in = OpenInput(AFileName, QVTArcInfo);
    Int64 at = 0;
    TZipEnd last;
    bool haveLast = LastZipEnd(*in, at, last);
    uint8_t h[8];
    Int64 got = 0;
    const bool begins = ReadAtMost(*in, 0, h, 8, got) && got >= 4 && GetLE32(h) == 0x04034b50;
    if (!haveLast && !begins) {
      // Other bytes before the archive and more after it than the end's search reaches: its end
      // record wherever it stands, the last one found.
      for (const auto& [pos, z] : FindZipEnds(*in, 0, in->Size(), &StopF))
        if (!z.segment && z.end > z.start) {
          at = pos;
          last = z;
          haveLast = true;
        }
    }
    if (!haveLast) {
      // No end record: the first segment of a split archive (the spanning mark; its directory
      // lies in the last segment), else the archive as it stands, said when it cannot be read.
      if (got == 8 && std::memcmp(h, "PK\x07\x08PK\x03\x04", 8) == 0) {
        ArchiveError = true;
        ReportUnchecked(where + u" $QVT6960");
        return false;
      }
      in.reset();
      return LibArchiveDecompress(AFileName, QVTArcInfo, kindZip, u"ZIP");
    }
    if (last.segment) {
      ArchiveError = true;
      ReportUnchecked(where + u" $QVT6960");
      return false;
    }
    if (last.start == 0) {
      in.reset();
      return LibArchiveDecompress(AFileName, QVTArcInfo, kindZip, u"ZIP");
    }
    // Of archives that hold one another (a ZIP stored in a ZIP), the outer one.
    std::vector<std::pair<Int64, Int64>> found;
    for (const auto& [pos, z] : FindZipEnds(*in, 0, last.start, &StopF))
      if (!z.segment && z.end <= last.start) found.push_back({z.start, z.end});
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    Int64 from = 0;
    for (const auto& r : found)
      if (r.first >= from) {
        archives.push_back(r);
        from = r.second;
      }
    archives.push_back({last.start, last.end});
    // What lies before an archive and begins like one, without an end record of its own, is a
    // ZIP cut short or damaged.
    from = 0;
    for (const auto& [start, end] : archives) {
      uint8_t h[4];
      Int64 got = 0;
      if (start > from && ReadAtMost(*in, from, h, 4, got) && got == 4 &&
          GetLE32(h) == 0x04034b50) {
        ArchiveError = true;
        ReportUnchecked(where + u" $QVT6964");
      }
      from = end;
    }
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
    return false;
  }
  for (size_t i = 0; i < archives.size() && !StopF; ++i)
    LibArchiveDecompress(AFileName, QVTArcInfo, kindZip,
                         i == 0 ? String(u"ZIP") : u"ZIP:" + IntToStr(Int64(i + 1)),
                         archives[i].first, archives[i].second);
  return true;
}

bool TQVTDecompress::RarDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool IsSFX) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  if (!RAROpenArchiveExProc) {
    ReportUnchecked(where + u" $QVT2009");
    return false;
  }
  // The RAR entry points read through libarchive.
  if (!qarchive::Available()) {
    ArchiveError = true;
    ReportUnchecked(where + u" " + qarchive::NotLoadedText() + u", $QVT2013");
    return false;
  }
  // The RAR entry points read files by name: a member held in memory is written out first.
  if (!QVTArcInfo.empty() && QVTArcInfo.back().Data && QVTArcInfo.back().TmpFileName == AFileName &&
      !SaveMemberFile(QVTArcInfo.back())) {
    ArchiveError = true;
    ReportUnchecked(where + u" $QVT2010, $QVT2013");
    return false;
  }
  TArcLevel level(*this, where);
  try {
    level.ContainerSize = OpenInput(AFileName, {})->Size();
  } catch (const std::exception&) {
  }
  const String arcType = IsSFX ? u"RAR-SFX" : u"RAR";
  TUnrarArchive arc(AFileName);
  if (!arc.OpenArchive()) {
    ArchiveError = true;
    ReportUnchecked(where + u" $QVT2010, $QVT2013");
    return false;
  }
  RARHeaderDataEx hd;
  Integer r = 0;
  while ((r = arc.ReadHeader(hd)) == 0) {
    if (StopF) break;
    hd.FileNameW[1023] = 0;
    const String name = Trim(String(hd.FileNameW));
    const UInt64 unp = (UInt64(hd.UnpSizeHigh) << 32) | hd.UnpSize;
    const UInt64 pack = (UInt64(hd.PackSizeHigh) << 32) | hd.PackSize;
    if (!DoCheckName(name)) {
      arc.SkipFile();
      continue;
    }
    hd.RedirNameW[1023] = 0;
    const String target(hd.RedirNameW);
    // A hard link to a member stored before it: its bytes are that member's, which is scanned as
    // itself. A symbolic link names a path and holds no file.
    if (hd.RedirType == RAR_REDIR_HARDLINK ||
        (hd.RedirType >= RAR_REDIR_UNIXSYMLINK && hd.RedirType <= RAR_REDIR_JUNCTION)) {
      DoExtractLog(where + u" " + EscapeControlChars(name) +
                       (hd.RedirType == RAR_REDIR_HARDLINK ? u" $QVT6681 " : u" $QVT6963 ") +
                       EscapeControlChars(target),
                   1);
      arc.SkipFile();
      continue;
    }
    // A copy of a member stored before it is that member's bytes under a name of its own: read
    // from that member and scanned under the copy's name.
    if (hd.RedirType == RAR_REDIR_FILECOPY) {
      arc.SkipFile();
      if (!ExtractRarCopy(level, AFileName, QVTArcInfo, arcType, name, target)) break;
      continue;
    }
    // A member that goes on in another volume of a multi-volume archive cannot be read whole.
    if (hd.Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) {
      ArchiveError = true;
      ReportUnchecked(where + u" " + name + u" $QVT6962");
      arc.SkipFile();
      continue;
    }
    if (unp == 0) {
      arc.SkipFile();
      continue;
    }
    if (hd.Flags & RHDF_ENCRYPTED) {
      ReportUnchecked(where + u" " + name + u" $QVT2005");
      arc.SkipFile();
      continue;
    }
    // The library reads stored members of every version and the packing of RAR 2.9 on (3.x,
    // 5.x); the packing of RAR 1.5 to 2.6 it would misread, so such a member is left unread.
    if (hd.Method != 0 && hd.Method != 0x30 && hd.UnpVer != 0 && hd.UnpVer < 29) {
      ArchiveError = true;
      ReportUnchecked(where + u" " + name + u" $QVT2082");
      arc.SkipFile();
      continue;
    }
    // A member's packed bytes lie inside the archive: where the block list did not give them,
    // the archive's size bounds them.
    const Int64 unpacked = unp > UInt64(INT64_MAX) ? -1 : Int64(unp);
    const Int64 packed = Int64(std::min<UInt64>(pack, UInt64(level.ContainerSize)));
    if (RefuseAnnounced(level, name, unpacked, packed)) {
      arc.SkipFile();
      continue;
    }
    if (FScanBytes + unpacked > MaxScanBytes) {
      ReportUnchecked(where + u" " + name + BudgetText(EArchiveBudget::kScan));
      break;
    }
    ExtractRarMember(level, arc, AFileName, QVTArcInfo, arcType, where, name, unpacked);
  }
  if (r != 0 && r != ERAR_END_ARCHIVE) {
    ArchiveError = true;
    ReportUnchecked(where + u" $QVT2011 (" + IntToStr(r) + u"), $QVT2013");
  }
  return true;
}

void TQVTDecompress::ExtractRarMember(TArcLevel& level, TUnrarArchive& arc, const String& AFileName,
                                      const TQVTArcInfoArray& QVTArcInfo, const String& arcType,
                                      const String& where, const String& name, Int64 unpacked) {
  // The library writes the member into the level's temporary file, which it creates exclusively;
  // it never writes more than the header announced, which the caller's checks let through.
  DeleteTempFile(level.TmpName);
  NoteTempFile(level.TmpName);  // the library may leave its file also when it fails
  const Integer x = arc.ExtractFile(level.TmpName);
  if (x == 0) {
    FScanBytes += unpacked;
    level.Produced += unpacked;
    DoFileExtracted(AFileName, arcType, QVTArcInfo, level.TmpName, name);
  } else {
    ArchiveError = true;
    ReportUnchecked(where + u" " + name + u" $QVT2080 (" + IntToStr(x) + u"), $QVT2013");
  }
  DeleteTempFile(level.TmpName);
}

bool TQVTDecompress::ExtractRarCopy(TArcLevel& level, const String& AFileName,
                                    const TQVTArcInfoArray& QVTArcInfo, const String& arcType,
                                    const String& name, const String& target) {
  // The member it copies: the first regular member of that name (separators of either kind).
  const String want = ReplaceStr(Trim(target), u"\\", u"/");
  TUnrarArchive arc(AFileName);
  if (!arc.OpenArchive()) {
    ArchiveError = true;
    ReportUnchecked(level.Where + u" " + name + u" $QVT2010, $QVT2013");
    return true;
  }
  RARHeaderDataEx hd;
  while (!StopF && arc.ReadHeader(hd) == 0) {
    hd.FileNameW[1023] = 0;
    const String member = Trim(String(hd.FileNameW));
    const UInt64 unp = (UInt64(hd.UnpSizeHigh) << 32) | hd.UnpSize;
    if (ReplaceStr(member, u"\\", u"/") != want || hd.RedirType != 0 ||
        (hd.Flags & (RHDF_DIRECTORY | RHDF_SPLITBEFORE | RHDF_SPLITAFTER))) {
      arc.SkipFile();
      continue;
    }
    if (hd.Flags & RHDF_ENCRYPTED) {
      ReportUnchecked(level.Where + u" " + name + u" $QVT2005");
      return true;
    }
    if (unp == 0) return true;  // a copy of an empty member
    const Int64 unpacked = unp > UInt64(INT64_MAX) ? -1 : Int64(unp);
    const UInt64 pack = (UInt64(hd.PackSizeHigh) << 32) | hd.PackSize;
    const Int64 packed = Int64(std::min<UInt64>(pack, UInt64(level.ContainerSize)));
    if (RefuseAnnounced(level, name, unpacked, packed)) return true;
    if (FScanBytes + unpacked > MaxScanBytes) {
      ReportUnchecked(level.Where + u" " + name + BudgetText(EArchiveBudget::kScan));
      return false;
    }
    ExtractRarMember(level, arc, AFileName, QVTArcInfo, arcType, level.Where, name, unpacked);
    return true;
  }
  // The copy names no member the archive holds before it: its bytes are nowhere.
  ArchiveError = true;
  ReportUnchecked(level.Where + u" " + EscapeControlChars(name) + u" $QVT6965 " +
                  EscapeControlChars(target) + u", $QVT2013");
  return true;
}

// ---- the unpacker library database ------------------------------------------------------------

bool TQVTDecompress::LoadBinDatabase() {
  ClearDatabase();
  // The folder keeps its own form (a drive path or a host path); only a separator is added.
  String dir = FDatabasePath;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/')
    dir += dir[0] == u'/' ? u'/' : u'\\';
  const bool ok = LoadBinDatabaseFile(dir + u"extract.qvt", true);
  MapUnpackLibraries();
  return ok;
}

bool TQVTDecompress::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  if (db.Header.RecCount < 0) return false;
  TUnpackCodeArray records;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    uint8_t n = 0;
    uint32_t size = 0;
    TUnpackCodeLib lib;
    if (!db.ReadU8(n) || !db.ReadBytes(n, lib.Name) || !db.ReadU32(size) ||
        !db.ReadBytes(size, lib.BinFile))
      return false;
    lib.Name = StringToAnsi(UpperCase(Trim(AnsiToString(lib.Name))));
    records.push_back(std::move(lib));
  }
  for (auto& r : records) FUnpackCode.push_back(std::move(r));
  return true;
}

void TQVTDecompress::AddUnpackCode(const AnsiString& AName, TBytes ABinFile) {
  TUnpackCodeLib lib;
  lib.Name = StringToAnsi(UpperCase(Trim(AnsiToString(AName))));
  lib.BinFile = std::move(ABinFile);
  FUnpackCode.push_back(std::move(lib));
}

bool TQVTDecompress::MapUnpackLibraries() {
  bool bound = false;
  for (TUnpackCodeLib& lib : FUnpackCode) {
    if (lib.Name != "UNRAR" || lib.LibInfo.ImageBase) continue;
    std::vector<TImportItem> table = RarImportTable();
    if (LoadLibraryFromMemory(lib.BinFile, table, lib.LibInfo)) {
      lib.BinFile.clear();
      lib.BinFile.shrink_to_fit();
      bound = bound || RAROpenArchiveExProc != nullptr;
    }
  }
  return bound;
}

void TQVTDecompress::ClearDatabase() {
  for (TUnpackCodeLib& lib : FUnpackCode)
    if (lib.LibInfo.ImageBase) FreeLibraryFromMemory(lib.LibInfo);
  FUnpackCode.clear();
  ClearRarEntryPoints();
}

bool TQVTDecompress::CabDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  // A cabinet that continues from or into another one is left whole (its members would be
  // partial); that is reported, since none of it is checked.
  try {
    std::unique_ptr<TStream> in = OpenInput(AFileName, QVTArcInfo);
    uint8_t h[36];
    if (in->Read(h, sizeof h) == Int64(sizeof h) && (GetLE16(h + 30) & 0x0003) != 0) {
      ReportUnchecked(WhereOf(AFileName, QVTArcInfo) + u" $QVT2008");
      return false;
    }
  } catch (const std::exception&) {
    // An unreadable file is reported by the unpacker below.
  }
  return LibArchiveDecompress(AFileName, QVTArcInfo, kindCab, u"CAB");
}

bool TQVTDecompress::InflateWhole(TStream& in, TMemberSink& out) {
  const Int64 size = in.Size();
  if (size < 18 || size > MemoryBudget) return false;
  const Int64 announced = GzipSizeHint(in);
  if (announced <= 0 || announced > MemoryBudget) return false;
  // The whole file in memory: where a member in memory already lies, else read once.
  const uint8_t* src;
  std::unique_ptr<uint8_t[]> owned;
  if (auto* view = dynamic_cast<TViewStream*>(&in)) {
    src = view->Memory();
  } else {
    // The file's bytes count to the memory budget while they are read whole.
    if (size + announced > MemoryBudget - FMemoryHeld) return false;
    owned.reset(new uint8_t[size_t(size)]);
    in.Seek(0, soBeginning);
    if (in.Read(owned.get(), size) != size) return false;
    src = owned.get();
  }
  if (!FInflater)
    FInflater.reset(qdeflate::libdeflate_alloc_decompressor(),
                    [](libdeflate_decompressor* d) { qdeflate::libdeflate_free_decompressor(d); });
  if (!FInflater) return false;
  return out.WriteWhole(announced, [&](uint8_t* dst) {
    size_t used = 0, made = 0;
    const libdeflate_result r = qdeflate::libdeflate_gzip_decompress_ex(
        FInflater.get(), src, size_t(size), dst, size_t(announced), &used, &made);
    // One member that fills exactly what it announced, its checksum right; a second member
    // after it is left to the stream decoder, anything else after it is ignored as there.
    return r == LIBDEFLATE_SUCCESS && Int64(made) == announced &&
           !(size_t(size) - used >= 2 && src[used] == 0x1F && src[used + 1] == 0x8B);
  });
}

bool TQVTDecompress::GZDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  // One GZIP layer per level (members joined one after the other are one stream), so that a
  // file of nested layers meets the depth limit like any other nesting.
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  String member;
  try {
    std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
    TStream& fs = *input;
    level.ContainerSize = fs.Size();
    member = GzipStoredName(fs);
    if (member.empty())
      member = GzipMemberName(QVTArcInfo.empty() ? AFileName : QVTArcInfo.back().AArcFileName);
    if (!DoCheckName(member)) return true;
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw Exception(u"out of memory");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* p) { inflateEnd(p); });
    // A member in memory is read where it lies; a file through a buffer. Neither buffer needs
    // its bytes set beforehand.
    auto* view = dynamic_cast<TViewStream*>(&fs);
    std::unique_ptr<uint8_t[]> in(view ? nullptr : new uint8_t[kCopyBlock]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kCopyBlock]);
    bool ended = false;
    ExtractMember(
        level, AFileName, u"GZIP", QVTArcInfo, member, -1,
        [&](TStream& sink) {
          auto& tmp = static_cast<TMemberSink&>(sink);
          // Most members are decoded whole into memory; the stream decoder takes the rest
          // (large, several members in a row, an announced size that is wrong, damage).
          if (InflateWhole(fs, tmp)) {
            ended = true;
            return;
          }
          fs.Seek(0, soBeginning);
          Int64 read = 0;
          for (;;) {
            if (StopF) break;
            const uint8_t* chunk;
            Int64 got;
            if (view) {
              const Int64 pos = view->Position();
              got = std::min<Int64>(view->Size() - pos, Int64(1) << 30);
              chunk = view->Memory() + pos;
              view->Seek(got, soCurrent);
            } else {
              got = fs.Read(in.get(), Int64(kCopyBlock));
              chunk = in.get();
            }
            if (got <= 0) break;
            read += got;
            z.next_in = const_cast<Bytef*>(chunk);
            z.avail_in = uInt(got);
            while (z.avail_in > 0) {
              z.next_out = out.get();
              z.avail_out = uInt(kCopyBlock);
              const int r = inflate(&z, Z_NO_FLUSH);
              if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                throw Exception(z.msg ? UTF8ToString(z.msg) : String(u"damaged GZIP data"));
              // The ratio is held to what the inflater has consumed so far.
              tmp.SetConsumed(read - Int64(z.avail_in));
              tmp.WriteBuffer(out.get(), Int64(kCopyBlock - z.avail_out));
              if (r == Z_STREAM_END) {
                ended = true;
                // A following member starts a new stream; anything else after the end is ignored.
                if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
                  inflateReset(&z);
                  ended = false;
                } else {
                  z.avail_in = 0;
                }
              } else if (r == Z_BUF_ERROR && z.avail_out != 0) {
                break;
              }
            }
          }
          if (!StopF && !ended)
            throw EMemberDamaged(u"$QVT2080 (unexpected end of GZIP data), $QVT2013");
        },
        GzipSizeHint(fs));
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
  }
  return true;
}

bool TQVTDecompress::TARDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  return LibArchiveDecompress(AFileName, QVTArcInfo, kindTar, u"TAR");
}

// No reader of this computer reads ARJ (libarchive does not): the archive is said to be left
// unread, never taken as checked.
bool TQVTDecompress::ARJDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  ArchiveError = true;
  ReportUnchecked(WhereOf(AFileName, QVTArcInfo) + u" $QVT2081");
  return false;
}

bool TQVTDecompress::NoReaderDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                        Integer AFormat) {
  ArchiveError = true;
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (AFormat == uf7zPart)
    ReportUnchecked(where + u" $QVT6961");
  else
    ReportUnchecked(where + u" " + UnreadFormatKey(AFormat) + u": $QVT6950");
  return false;
}

bool TQVTDecompress::CHMDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  TCHMUnpacker chm(AFileName);
  std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
  level.ContainerSize = input->Size();
  if (!chm.OpenCHM(std::move(input))) {
    ReportUnchecked(where + u" $QVT2040");
    return false;
  }
  for (const TCHMDirItem& item : chm.DirItems) {
    if (item.Name.compare(0, 2, u"::") == 0 || item.Length == 0) continue;
    if (DetectMailBomb && Int64(item.Length) > kCHMEntryLimit) {
      ReportUnchecked(where + u" " + item.Name + BudgetText(EArchiveBudget::kBomb));
      continue;
    }
    if (RefuseAnnounced(level, item.Name, Int64(item.Length), -1)) continue;
    const bool go = ExtractMember(
        level, AFileName, u"CHM", QVTArcInfo, item.Name, -1,
        [&](TStream& out) {
          if (!chm.ExtractToStream(out, item)) throw EMemberDamaged(u"$QVT2007");
        },
        Int64(item.Length));
    if (!go) break;
  }
  return true;
}

bool TQVTDecompress::EmailDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  TEmailParser mail(AFileName);
  std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
  level.ContainerSize = input->Size();
  const bool parsed = mail.ParseEmail(*input);
  input.reset();
  if (!parsed) {
    ReportUnchecked(where + u" $QVT2040");
    return false;
  }
  if (mail.DepthLimitReached) ReportUnchecked(where + u" $QVT2001");
  if (mail.ReadingsLimitReached) ReportUnchecked(where + u" $QVT2522");
  for (size_t i = 0; i < mail.MailParts.size(); ++i) {
    if (StopF) break;
    const TMailPart& part = mail.MailParts[i];
    const String name = part.FileName.empty() ? u"Part" + IntToStr(Int64(i + 1)) : part.FileName;
    if (part.CutShort) ReportUnchecked(where + u" " + EscapeControlChars(name) + u" $QVT6680");
    const bool go = ExtractMember(level, AFileName, u"E-MAIL:" + part.Encoding, QVTArcInfo, name,
                                  -1, [&](TStream& out) { mail.ExtractToStream(part, out); });
    if (!go) break;
  }
  return true;
}

bool TQVTDecompress::Base64Decompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  try {
    TBytes bytes;
    {
      std::unique_ptr<TStream> in = OpenInput(AFileName, QVTArcInfo);
      bytes.resize(size_t(in->Size()));
      if (!bytes.empty()) in->ReadBuffer(bytes.data(), Int64(bytes.size()));
    }
    level.ContainerSize = Int64(bytes.size());
    const AnsiString text(bytes.begin(), bytes.end());
    bytes = TBytes();
    // Every "begin" ... "end" block is a member of its own, named by its begin line; one whose
    // end line is missing is read as far as it goes, and said.
    for (const TUUBlock& b : FindUUBlocks(text, false)) {
      if (StopF) break;
      if (b.CutShort) ReportUnchecked(where + u" " + EscapeControlChars(b.Name) + u" $QVT6680");
      const TBytes decoded = UUDecodeText(text.substr(b.Start, b.Length));
      const bool go = ExtractMember(
          level, AFileName, u"MIME", QVTArcInfo, b.Name, -1,
          [&](TStream& out) {
            if (!decoded.empty()) out.WriteBuffer(decoded.data(), Int64(decoded.size()));
          },
          Int64(decoded.size()));
      if (!go) break;
    }
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
  }
  return true;
}

bool TQVTDecompress::PEJoinerDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                        Cardinal Rel) {
  if (StopF) return false;
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  try {
    std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
    TStream& in = *input;
    const Int64 size = in.Size();
    level.ContainerSize = size;
    if (Int64(Rel) >= size) throw Exception(u"The appended program lies past the end of the file");
    in.Seek(Rel, soBeginning);
    ExtractMember(
        level, AFileName, u"EXE-Joiner", QVTArcInfo, u".exe", -1,
        [&](TStream& out) {
          std::vector<uint8_t> buf(kCopyBlock);
          for (;;) {
            const Int64 n = in.Read(buf.data(), Int64(buf.size()));
            if (n <= 0) break;
            out.WriteBuffer(buf.data(), n);
          }
        },
        size - Int64(Rel));
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
  }
  return true;
}

namespace {

// The first bytes of a stream, at most limit of them (the copy stops there).
class THeadSink : public TStream {
 public:
  explicit THeadSink(size_t limit) : limit_(limit) {}
  struct Full {};
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* buffer, Int64 count) override {
    const size_t n = std::min<size_t>(size_t(count), limit_ - bytes.size());
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + n);
    if (bytes.size() >= limit_) throw Full{};
    return count;
  }
  Int64 Seek(Int64 offset, TSeekOrigin) override { return offset; }
  TBytes bytes;

 private:
  size_t limit_;
};

// Passes on the bytes from `skip` on, `count` of them; the rest of the copy is dropped.
class TWindowSink : public TStream {
 public:
  TWindowSink(TStream& out, UInt64 skip, UInt64 count) : out_(out), skip_(skip), left_(count) {}
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* buffer, Int64 count) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    UInt64 n = UInt64(count);
    const UInt64 s = std::min(n, skip_);
    skip_ -= s;
    p += s;
    n -= s;
    n = std::min(n, left_);
    if (n > 0) out_.WriteBuffer(p, Int64(n));
    left_ -= n;
    return count;
  }
  Int64 Seek(Int64 offset, TSeekOrigin) override { return offset; }
  UInt64 Left() const { return left_; }

 private:
  TStream& out_;
  UInt64 skip_, left_;
};

// The layout of an Ole10Native stream (the packager's wrapping of an embedded file): total size,
// a 16-bit kind, the label and the source path (zero-terminated), two 32-bit words (the second
// the length of the temporary path that follows), the file's size and its bytes.
struct TOle10Native {
  String label;
  UInt64 offset = 0, size = 0;
};

bool ParseOle10Native(const TBytes& b, UInt64 streamSize, TOle10Native& r) {
  size_t at = 6;
  auto zstring = [&](AnsiString& out) {
    while (at < b.size() && b[at] != 0) out.push_back(char(b[at++]));
    if (at >= b.size()) return false;
    ++at;
    return true;
  };
  AnsiString label, path;
  if (b.size() < 6 || !zstring(label) || !zstring(path) || at + 8 > b.size()) return false;
  const uint32_t tmpLen = GetLE32(&b[at + 4]);
  at += 8;
  if (tmpLen > b.size() - at || b.size() - at - tmpLen < 4) return false;
  at += tmpLen;
  r.size = GetLE32(&b[at]);
  r.offset = at + 4;
  if (r.offset > streamSize || r.size > streamSize - r.offset) return false;
  // The label names the file; without one, the source path's name part.
  String name = AnsiToString(label.empty() ? path : label);
  const size_t slash = name.find_last_of(u"\\/:");
  if (slash != String::npos) name.erase(0, slash + 1);
  r.label = Trim(name);
  return true;
}

}  // namespace

bool TQVTDecompress::UnwrapOle10Native(TArcLevel& level, const String& AFileName,
                                       const TQVTArcInfoArray& QVTArcInfo, TOLEFile& ole,
                                       uint32_t entry, const String& member) {
  const UInt64 size = ole.Entries()[entry].Size;
  THeadSink head(64 * 1024);
  try {
    ole.CopyStream(entry, head);
  } catch (const THeadSink::Full&) {
  } catch (const EOLEFileError&) {
    return true;  // the stream itself was reported as damaged
  }
  TOle10Native n;
  if (!ParseOle10Native(head.bytes, size, n)) {
    ArchiveError = true;
    ReportUnchecked(level.Where + u" " + member + u" $QVT2080 (Ole10Native), $QVT2013");
    return true;
  }
  const String name = member + u"\\" + (n.label.empty() ? String(u"Ole10Native") : n.label);
  if (n.size == 0 || RefuseAnnounced(level, name, Int64(n.size), -1)) return true;
  return ExtractMember(
      level, AFileName, u"MS-OLE", QVTArcInfo, name, -1,
      [&](TStream& out) {
        TWindowSink window(out, n.offset, n.size);
        try {
          ole.CopyStream(entry, window);
        } catch (const EOLEFileError& x) {
          throw EMemberDamaged(x.Message + u", $QVT2013");
        }
        if (window.Left() != 0) throw EMemberDamaged(u"$QVT2006");
      },
      Int64(n.size));
}

namespace {

enum TOverlayKind { okNone, okZip, okRar, okCab, okPE, okGzip, okTar, ok7z };

const char k7zMark[] = "7z\xBC\xAF\x27\x1C";

// Reads up to n bytes at pos (fewer at the end of the stream).
Int64 ReadSome(TStream& s, Int64 pos, uint8_t* out, Int64 n) {
  s.Seek(pos, soBeginning);
  Int64 got = 0;
  while (got < n) {
    const Int64 r = s.Read(out + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// A program begins within the 128 bytes at pos (the joiner's test): where its "MZ" lies, or -1.
Int64 ProgramAt(TStream& s, Int64 pos) {
  uint8_t w[130] = {};
  const Int64 n = ReadSome(s, pos, w, 130);
  for (Int64 i = 0; i + 1 < n && i <= 126; ++i)
    if (w[i] == 'M' && w[i + 1] == 'Z') return pos + i;
  return -1;
}

// Where a GZIP stream (its members one after the other) that begins at start ends, its checksums
// right: -1 when it is none; the end of the file, not known, when its end is not found within a
// bounded amount of unpacking. The bytes it reads are taken from budget.
Int64 GzipEnd(TStream& s, Int64 start, bool& known, Int64& budget) {
  known = false;
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return -1;
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* p) { inflateEnd(p); });
  std::vector<uint8_t> in(kCopyBlock), out(kCopyBlock);
  Int64 read = start, made = 0, lastEnd = -1;
  s.Seek(start, soBeginning);
  for (;;) {
    const Int64 n = s.Read(in.data(), Int64(in.size()));
    if (n <= 0) break;
    read += n;
    budget -= n;
    z.next_in = in.data();
    z.avail_in = uInt(n);
    bool refill = false;
    while (z.avail_in > 0 && !refill) {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      made += Int64(out.size() - z.avail_out);
      if (r == Z_STREAM_END) {
        lastEnd = read - Int64(z.avail_in);
        // Another member may follow at once.
        uint8_t h[2] = {};
        if (z.avail_in >= 2) {
          h[0] = z.next_in[0];
          h[1] = z.next_in[1];
        } else {
          ReadSome(s, lastEnd, h, 2);
          s.Seek(lastEnd, soBeginning);
          read = lastEnd;
          refill = true;
        }
        if (h[0] != 0x1F || h[1] != 0x8B) {
          known = true;
          return lastEnd;
        }
        inflateReset(&z);
        continue;
      }
      if (r != Z_OK && r != Z_BUF_ERROR) break;
      if (made > (Int64(256) << 20)) return s.Size();
      if (r == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    if (!refill && z.avail_in > 0) break;  // damaged after what was read
  }
  // A member that ends where the data stops being GZIP closes the stream.
  known = lastEnd > start;
  return known ? lastEnd : -1;
}

// Where a TAR archive that begins at start ends: after its two zero blocks, or where its headers
// stop (the end of the file at the most).
Int64 TarEnd(TStream& s, Int64 start) {
  const Int64 size = s.Size();
  uint8_t h[512];
  Int64 pos = start;
  for (int blocks = 0; blocks < 1000000 && pos + 512 <= size; ++blocks) {
    if (ReadSome(s, pos, h, 512) != 512) break;
    if (std::all_of(h, h + 512, [](uint8_t b) { return b == 0; }))
      return std::min(size, pos + 1024);
    if (!IsTarHeader(h)) break;
    const Int64 n = TarNumber(h + 124, 12);
    if (n < 0 || n > size) return size;
    pos += 512 + (n + 511) / 512 * 512;
  }
  return std::min(size, pos);
}

// A ZIP local header that a writer could have made (a version, a method and a name length it
// allows), so that four bytes of other data are not taken for one.
bool PlausibleLocalHeader(const uint8_t* h) {
  const Word version = GetLE16(h + 4), method = GetLE16(h + 8), nameLen = GetLE16(h + 26);
  static const Word kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95, 96, 97, 98, 99};
  return (version & 0xFF) <= 63 && nameLen > 0 && nameLen <= 4096 &&
         std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

// Where the container that begins at start ends (-1: not known). A ZIP ends with the end record
// whose directory lies just before it (offsets counted from the archive or from the file), a RAR
// archive with its end block, a cabinet after the size its header gives.
Int64 ContainerEnd(TStream& s, TOverlayKind kind, Int64 start) {
  const Int64 size = s.Size();
  if (kind == okCab) {
    uint8_t h[12];
    if (ReadSome(s, start, h, 12) != 12) return -1;
    const Int64 end = start + Int64(GetLE32(h + 8));
    return end > start && end <= size ? end : -1;
  }
  if (kind == okRar) {
    uint8_t h[16];
    if (ReadSome(s, start, h, 8) != 8 || std::memcmp(h, "Rar!\x1a\x07", 6) != 0) return -1;
    if (h[6] == 0) {
      for (Int64 pos = start + 7, blocks = 0; pos + 7 <= size && blocks < 1000000; ++blocks) {
        if (ReadSome(s, pos, h, 11) < 7) return -1;
        const Word flags = GetLE16(h + 3), hsize = GetLE16(h + 5);
        if (hsize < 7) return -1;
        Int64 data = 0;
        if (h[2] == 0x74 || (flags & 0x8000)) data = GetLE32(h + 7);
        if (h[2] == 0x7B) return pos + hsize;
        pos += Int64(hsize) + data;
      }
      return -1;
    }
    // RAR 5: each header is a CRC, its size and the header; type 5 ends the archive.
    for (Int64 pos = start + 8, blocks = 0; pos + 6 <= size && blocks < 1000000; ++blocks) {
      if (ReadSome(s, pos, h, 16) < 6) return -1;
      size_t at = 4;
      UInt64 hsize = 0, type = 0, flags = 0, extra = 0, data = 0;
      auto vint = [&](UInt64& v) {
        v = 0;
        for (int shift = 0; shift < 64 && at < 16; shift += 7) {
          const uint8_t b = h[at++];
          v |= UInt64(b & 0x7F) << shift;
          if (!(b & 0x80)) return true;
        }
        return false;
      };
      if (!vint(hsize) || hsize == 0 || hsize > UInt64(size)) return -1;
      const size_t body = at;
      if (!vint(type) || !vint(flags)) return -1;
      if ((flags & 1) && !vint(extra)) return -1;
      if ((flags & 2) && !vint(data)) return -1;
      if (data > UInt64(size)) return -1;
      const Int64 next = pos + Int64(body) + Int64(hsize);
      if (type == 5) return next;
      pos = next + Int64(data);
    }
    return -1;
  }
  if (kind == okZip) {
    auto belongs = [&](Int64 q, const uint8_t* r) {
      const Int64 cdSize = GetLE32(r + 12), cdOff = GetLE32(r + 16);
      return (cdOff + cdSize == q - start || cdOff + cdSize == q) && q - cdSize >= start;
    };
    // Most often the archive runs to the end of the file: its end record is then among the last
    // bytes, and the file is not read through.
    {
      const Int64 tail = std::min<Int64>(size - start, 65535 + 22);
      std::vector<uint8_t> t(size_t(std::max<Int64>(tail, 0)));
      if (tail >= 22 && ReadSome(s, size - tail, t.data(), tail) == tail)
        for (Int64 i = tail - 22; i >= 0; --i)
          if (GetLE32(&t[size_t(i)]) == 0x06054b50 && belongs(size - tail + i, &t[size_t(i)]))
            return std::min(size, size - tail + i + 22 + GetLE16(&t[size_t(i) + 20]));
    }
    std::vector<uint8_t> buf(kCopyBlock + 22);
    for (Int64 pos = start; pos < size; pos += Int64(kCopyBlock)) {
      const Int64 n = ReadSome(s, pos, buf.data(), Int64(buf.size()));
      // The places of the block where an end record may begin (its 22 bytes read), in order:
      // each "P" the C library finds.
      const Int64 places = std::min<Int64>(n - 22 + 1, Int64(kCopyBlock));
      for (Int64 i = 0; i < places; ++i) {
        const void* mark = std::memchr(&buf[size_t(i)], 'P', size_t(places - i));
        if (!mark) break;
        i = static_cast<const uint8_t*>(mark) - buf.data();
        if (GetLE32(&buf[size_t(i)]) != 0x06054b50) continue;
        const Int64 q = pos + i;
        if (belongs(q, &buf[size_t(i)]))
          return std::min(size, q + 22 + GetLE16(&buf[size_t(i) + 20]));
      }
      if (n < Int64(buf.size())) break;
    }
  }
  return -1;
}

// The container that begins exactly at pos, and where it ends (-1: not known; a ZIP without
// an end record that belongs to it: -1 too).
// gzipBudget: what the GZIP tests may still read (each decodes a stream to its end; many GZIP
// headers in one overlay must not read it again and again).
TOverlayKind ContainerAt(TStream& s, Int64 pos, Int64& end, Int64& gzipBudget) {
  uint8_t h[512] = {};
  const Int64 n = ReadSome(s, pos, h, 512);
  end = -1;
  if (n >= 8 && std::memcmp(h, "Rar!\x1a\x07", 6) == 0 && (h[6] == 0 || (h[6] == 1 && h[7] == 0))) {
    end = ContainerEnd(s, okRar, pos);
    return okRar;
  }
  if (n >= 30 && GetLE32(h) == 0x04034b50 && PlausibleLocalHeader(h)) {
    end = ContainerEnd(s, okZip, pos);
    return okZip;
  }
  if (n >= 36 && std::memcmp(h, "MSCF\0\0\0\0", 8) == 0 && h[24] == 3 && h[25] == 1) {
    end = ContainerEnd(s, okCab, pos);
    if (end > pos) return okCab;
  }
  if (n >= 18 && h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 && (h[3] & 0xE0) == 0 &&
      gzipBudget > 0) {
    bool known = false;
    end = GzipEnd(s, pos, known, gzipBudget);
    if (end > pos) {
      if (!known) end = -1;
      return okGzip;
    }
  }
  if (n == 512 && TarStart(h)) {
    end = TarEnd(s, pos);
    if (end > pos) return okTar;
  }
  // A 7z archive (a 7-Zip self-extractor's): its start header, checked by its checksum, gives
  // where its header ends the archive.
  if (n >= 32 && std::memcmp(h, k7zMark, 6) == 0 &&
      uint32_t(crc32(0, h + 12, 20)) == GetLE32(h + 8)) {
    const UInt64 next = GetLE64(h + 12), len = GetLE64(h + 20);
    const UInt64 room = UInt64(s.Size() - pos);
    end = next <= room && len <= room - next && 32 + next + len <= room
              ? pos + 32 + Int64(next + len)
              : -1;
    return ok7z;
  }
  end = -1;
  return okNone;
}

struct TSegment {
  Int64 start, end;
  TOverlayKind kind;
};

// The first position from i on, below iEnd, where one of the marks the overlay is searched for may
// begin: the first two bytes of "Rar!", "PK\3\4", "MSCF", a GZIP header, "ustar" or a 7z mark
// (p holds n bytes); iEnd when there is none. Sixteen positions are told at a time where the
// processor can, so that a large overlay of packed data, which holds such a pair every few
// kilobytes, costs about the time of reading it.
size_t NextMarkCandidate(const uint8_t* p, size_t i, size_t iEnd, size_t n) {
  static constexpr uint8_t kPairs[6][2] = {{'R', 'a'},   {'P', 'K'}, {'M', 'S'},
                                           {0x1F, 0x8B}, {'u', 's'}, {'7', 'z'}};
#if defined(__SSE2__)
  const __m128i f0 = _mm_set1_epi8(char(kPairs[0][0])), s0 = _mm_set1_epi8(char(kPairs[0][1]));
  const __m128i f1 = _mm_set1_epi8(char(kPairs[1][0])), s1 = _mm_set1_epi8(char(kPairs[1][1]));
  const __m128i f2 = _mm_set1_epi8(char(kPairs[2][0])), s2 = _mm_set1_epi8(char(kPairs[2][1]));
  const __m128i f3 = _mm_set1_epi8(char(kPairs[3][0])), s3 = _mm_set1_epi8(char(kPairs[3][1]));
  const __m128i f4 = _mm_set1_epi8(char(kPairs[4][0])), s4 = _mm_set1_epi8(char(kPairs[4][1]));
  const __m128i f5 = _mm_set1_epi8(char(kPairs[5][0])), s5 = _mm_set1_epi8(char(kPairs[5][1]));
  for (; i < iEnd && i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto pair = [&](__m128i a, __m128i b) {
      return _mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b));
    };
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(pair(f0, s0), pair(f1, s1)),
                                                  _mm_or_si128(pair(f2, s2), pair(f3, s3))),
                                     _mm_or_si128(pair(f4, s4), pair(f5, s5)));
    const unsigned bits = unsigned(_mm_movemask_epi8(any));
    if (bits) return std::min(iEnd, i + size_t(__builtin_ctz(bits)));
  }
#endif
  for (; i < iEnd; ++i) {
    if (i + 1 >= n) return iEnd;  // every mark is longer than one byte
    for (const auto& pr : kPairs)
      if (p[i] == pr[0] && p[i + 1] == pr[1]) return i;
  }
  return iEnd;
}

// What follows a program's sections (from `from` on), by each container's own structure wherever
// it starts: each container from its start to its end, then the next one after it; a program at
// the start or right after a container (the joiner's test) runs to the end of the file, which
// holds it, and whatever follows it is its own.
std::vector<TSegment> OverlayLayout(TStream& s, Int64 from, const bool& stop) {
  std::vector<TSegment> segments;
  const Int64 size = s.Size();
  Int64 pos = from;
  Int64 gzipBudget = Int64(64) << 20;
  std::vector<uint8_t> buf(kCopyBlock + 512);
  while (pos < size && segments.size() < 256 && !stop) {
    Int64 end = -1;
    TOverlayKind kind = ContainerAt(s, pos, end, gzipBudget);
    if (kind == okNone) {
      // The next container, wherever it starts (a ZIP by its local header; a TAR by its mark),
      // unless a program begins before it within the window.
      const Int64 program = ProgramAt(s, pos);
      const Int64 limit = program >= 0 ? program : size;
      Int64 found = -1;
      for (Int64 at = pos + 1; at < limit && found < 0 && !stop; at += Int64(kCopyBlock)) {
        const Int64 n = ReadSome(s, at, buf.data(), Int64(buf.size()));
        // The positions of this block where a mark may begin, one after the other.
        const size_t got = size_t(std::max<Int64>(n, 0));
        const size_t iEnd =
            size_t(std::max<Int64>(0, std::min({n, Int64(kCopyBlock), limit - at})));
        for (size_t j = NextMarkCandidate(buf.data(), 0, iEnd, got); j < iEnd && found < 0;
             j = NextMarkCandidate(buf.data(), j + 1, iEnd, got)) {
          const Int64 i = Int64(j);
          const uint8_t* p = &buf[j];
          const Int64 left = n - i;
          Int64 cand = -1;
          if (left >= 4 && ((p[0] == 'R' && std::memcmp(p, "Rar!", 4) == 0) ||
                            (p[0] == 'P' && GetLE32(p) == 0x04034b50) ||
                            (p[0] == 'M' && std::memcmp(p, "MSCF", 4) == 0) ||
                            (p[0] == 0x1F && p[1] == 0x8B && p[2] == 8) ||
                            (p[0] == '7' && left >= 6 && std::memcmp(p, k7zMark, 6) == 0)))
            cand = at + i;
          else if (left >= 5 && p[0] == 'u' && std::memcmp(p, "ustar", 5) == 0 &&
                   at + i - 257 >= pos)
            cand = at + i - 257;
          if (cand < 0) continue;
          Int64 e = -1;
          const TOverlayKind k = ContainerAt(s, cand, e, gzipBudget);
          // A container where its own structure holds (a ZIP whose end record is not found runs
          // to the end of the file, where its reader says what it cannot read).
          if (k != okNone) {
            found = cand;
            kind = k;
            end = e;
          }
        }
        // The file ends within this block's positions; beyond them, the next block reads on.
        if (n <= Int64(kCopyBlock)) break;
      }
      if (found < 0 && program >= 0) {
        segments.push_back({program, size, okPE});
        break;
      }
      if (found < 0) break;
      pos = found;
    }
    segments.push_back({pos, end < 0 ? size : end, kind});
    if (end < 0 || end <= pos) break;
    pos = end;
  }
  return segments;
}

const char16_t* OverlayName(TOverlayKind kind) {
  switch (kind) {
    case okZip:
      return u".zip";
    case okRar:
      return u".rar";
    case okCab:
      return u".cab";
    case okGzip:
      return u".gz";
    case okTar:
      return u".tar";
    case ok7z:
      return u".7z";
    default:
      return u".exe";
  }
}

}  // namespace

bool TQVTDecompress::OverlayDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                       Cardinal Rel) {
  if (StopF) return false;
  // What follows the program's sections. A lone archive at their end is a self-extractor's, read
  // through the whole file; a lone program there a joined one, copied to the end of the file and
  // followed from its own overlay on; anything else (archives after padding, several containers,
  // a cabinet, a GZIP stream or a TAR archive) is cut out, each container handed on as a joined
  // member, so that each is read once.
  std::vector<TSegment> segments;
  Int64 size = 0;
  try {
    std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
    size = input->Size();
    segments = OverlayLayout(*input, Rel, StopF);
  } catch (const std::exception&) {
    return false;  // the file's own scan says a file it cannot read
  }
  if (segments.empty()) return true;
  const TSegment& first = segments[0];
  if (segments.size() == 1 && first.kind == okPE && first.start - Int64(Rel) <= 126) {
    // Every "MZ" of the window starts the joiner, when the program leaves room for one.
    if (Int64(Rel) >= size - 200) return true;
    uint8_t w[128] = {};
    try {
      std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
      ReadSome(*input, Rel, w, 128);
    } catch (const std::exception&) {
    }
    for (Cardinal i = 0; i <= 126; ++i)
      if (w[i] == 'M' && w[i + 1] == 'Z') PEJoinerDecompress(AFileName, QVTArcInfo, Rel + i);
    return true;
  }
  if (segments.size() == 1 && first.start == Int64(Rel) && first.kind == okZip)
    return ZipDecompress(AFileName, QVTArcInfo, true);
  if (segments.size() == 1 && first.start == Int64(Rel) && first.kind == okRar)
    return RarDecompress(AFileName, QVTArcInfo, true);
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  level.ContainerSize = size;
  try {
    for (const TSegment& seg : segments) {
      if (StopF) break;
      std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
      TStream& in = *input;
      in.Seek(seg.start, soBeginning);
      const bool go = ExtractMember(
          level, AFileName, u"EXE-Joiner", QVTArcInfo, OverlayName(seg.kind), -1,
          [&](TStream& out) {
            std::vector<uint8_t> buf(kCopyBlock);
            Int64 left = seg.end - seg.start;
            while (left > 0) {
              const Int64 n = in.Read(buf.data(), std::min<Int64>(left, Int64(buf.size())));
              if (n <= 0) break;
              out.WriteBuffer(buf.data(), n);
              left -= n;
            }
          },
          seg.end - seg.start);
      if (!go) break;
    }
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
  }
  return true;
}

namespace {

// Takes the first bytes written into it; past them a write takes nothing (the copy ends).
class TStartSink : public TStream {
 public:
  explicit TStartSink(size_t ACap) : cap_(ACap) {}
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* buffer, Int64 count) override {
    const size_t n = std::min(size_t(count), cap_ - bytes.size());
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(buffer),
                 static_cast<const uint8_t*>(buffer) + n);
    return Int64(n);
  }
  Int64 Seek(Int64, TSeekOrigin) override { return Int64(bytes.size()); }
  TBytes bytes;

 private:
  size_t cap_;
};

// Whether the main stream of a binary Office document (at the top of its compound file) says the
// document is encrypted, so that only its password reads it: a Word document's file information
// block (its mark A5EC or A5DC) with the encrypted flag (0x0100 of the word at 10); a workbook
// whose globals, from their BOF record on, hold a FILEPASS record (0x002F) before their EOF; a
// presentation whose current-user record (0x0FF6) holds the encrypted token F3D1C4DF.
bool EncryptedOfficeStream(const String& AName, const TBytes& b) {
  if (AName == u"WordDocument")
    return b.size() >= 12 && (GetLE16(&b[0]) == 0xA5EC || GetLE16(&b[0]) == 0xA5DC) &&
           (GetLE16(&b[10]) & 0x0100) != 0;
  if (AName == u"Workbook" || AName == u"Book") {
    if (b.size() < 4) return false;
    const Word bof = GetLE16(&b[0]);
    if (bof != 0x0809 && bof != 0x0409 && bof != 0x0209 && bof != 0x0009) return false;
    for (size_t at = 0; at + 4 <= b.size();) {
      const Word type = GetLE16(&b[at]);
      if (type == 0x002F) return true;
      if (type == 0x000A) break;  // the globals end
      at += 4 + GetLE16(&b[at + 2]);
    }
    return false;
  }
  if (AName == u"Current User")
    return b.size() >= 16 && GetLE16(&b[2]) == 0x0FF6 && GetLE32(&b[12]) == 0xF3D1C4DFu;
  return false;
}

}  // namespace

bool TQVTDecompress::OLEDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool) {
  const String where = WhereOf(AFileName, QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this, where);
  try {
    std::unique_ptr<TStream> input = OpenInput(AFileName, QVTArcInfo);
    TStream& fs = *input;
    level.ContainerSize = fs.Size();
    TOLEFile ole(fs);
    ole.Open();
    Integer streamNo = 0;
    bool stop = false;
    ole.Walk(
        [&](const String& path, uint32_t entry) {
          if (stop) return;
          ++streamNo;
          const TOLEDirEntry& e = ole.Entries()[entry];
          // Property stream names begin with a control character, which the trim removes.
          String name;
          for (char16_t c : e.Name)
            if (c != u'?') name.push_back(c);
          name = Trim(name);
          if (name.empty()) name = IntToStr(streamNo);
          const String member = path + u"\\" + name;
          // An encrypted Office document keeps the document in this stream, which only its
          // password opens.
          if (path.empty() && e.Name == u"EncryptedPackage") {
            ReportUnchecked(where + u" " + member + u" $QVT2005");
            return;
          }
          // A binary document encrypted in its own streams: what is not encrypted is still read.
          if (path.empty() && (e.Name == u"WordDocument" || e.Name == u"Workbook" ||
                               e.Name == u"Book" || e.Name == u"Current User")) {
            TStartSink start(16384);
            try {
              ole.CopyStream(entry, start);
            } catch (const Exception&) {
              // the stream's first bytes are enough (or all there is); a damaged one says so below
            }
            if (EncryptedOfficeStream(e.Name, start.bytes))
              ReportUnchecked(where + u" " + member + u" $QVT2005");
          }
          if (RefuseAnnounced(level, member, Int64(std::min<UInt64>(e.Size, INT64_MAX)), -1))
            return;
          stop = !ExtractMember(
              level, AFileName, u"MS-OLE", QVTArcInfo, member, -1,
              [&](TStream& out) {
                try {
                  ole.CopyStream(entry, out);
                } catch (const EOLEFileError& x) {
                  // A damaged stream: the others are still read.
                  throw EMemberDamaged(x.Message + u", $QVT2013");
                }
              },
              e.Size > UInt64(INT64_MAX) ? -1 : Int64(e.Size));
          // An embedded object ("\1Ole10Native"): the file it wraps is scanned as itself.
          if (!stop && e.Name == u"\x01Ole10Native")
            stop = !UnwrapOle10Native(level, AFileName, QVTArcInfo, ole, entry, member);
        },
        [&](const String& path) { ReportUnchecked(where + u" " + path + u" $QVT2001"); });
  } catch (const std::exception& ex) {
    ReportFailed(where, ex);
    return false;
  }
  return true;
}
