/*
 * Records folder trees as snapshots, stores them in a packed file and later compares them with the
 * disk. Refresh walks the roots and fills a tree of folder and file records; SaveToStream writes a
 * header, the masks and the tree, and then packs the body. Loading runs the other way: the stream
 * is checked and unpacked, and the header's version picks the record layout. Compare walks the
 * disk again beside the stored tree, marks what it meets in the RC fields and reports differences
 * through OnCmpFile. One walk shares the set FVisited among its roots, which is why walks should
 * start from TZozizir.
 */
#include "shell/zZozizir.h"

#include <zlib.h>

#include <cstring>
#include <type_traits>

#include "core/zQVTKeys.h"
#include "core/zSharedFunctions.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "shell/uFileCountThread.h"
#include "shell/uShellPlatform.h"

namespace {

// Deepest folder nesting that a walk records and a reader accepts (a Windows path of 32767
// characters cannot nest deeper than this in practice); keeps recursion bounded on any input.
constexpr int kMaxDepth = 4096;
// Largest body a snapshot file may inflate to.
constexpr size_t kMaxBody = size_t(1) << 30;

// Closes the search handle on every way out of a walk, including an exception from a callback or a
// deeper folder. Copying is barred so that a handle is closed only once.
class TFindGuard {
 public:
  explicit TFindGuard(win::HANDLE h) : h_(h) {}
  ~TFindGuard() {
    if (h_ != win::INVALID_HANDLE_VALUE) win::FindClose(h_);
  }
  TFindGuard(const TFindGuard&) = delete;
  TFindGuard& operator=(const TFindGuard&) = delete;

 private:
  win::HANDLE h_;
};

// Counts the folder itself, so a root has depth 1. It follows Parent, which must therefore be set
// before a child is walked or loaded.
int DepthOf(const TZozizirDir* d) {
  int n = 0;
  for (; d; d = d->Parent) ++n;
  return n;
}

// ---- bounded writing and reading of the body ---------------------------------------------------

void WriteBytes(TStream& s, const void* p, size_t n) { s.WriteBuffer(p, Int64(n)); }
void WriteU8(TStream& s, uint8_t v) { WriteBytes(s, &v, 1); }
void WriteU16(TStream& s, uint16_t v) {
  uint8_t b[2];
  PutLE16(b, v);
  WriteBytes(s, b, 2);
}
void WriteU32(TStream& s, uint32_t v) {
  uint8_t b[4];
  PutLE32(b, v);
  WriteBytes(s, b, 4);
}
void WriteU64(TStream& s, uint64_t v) {
  uint8_t b[8];
  PutLE64(b, v);
  WriteBytes(s, b, 8);
}
void WriteText16(TStream& s, const String& t) {
  // The length field has 16 bits and counts UTF-16 units, so 65535 is the longest text; a longer
  // one throws rather than being cut.
  if (t.size() > 0xFFFF) throw ESnapshotError(u"text too long for a snapshot file");
  WriteU16(s, uint16_t(t.size()));
  TBytes b = StringToUTF16LE(t);
  if (!b.empty()) WriteBytes(s, b.data(), b.size());
}

// ReadBuffer throws when the stream is too short, so the readers here need no result check;
// LoadSnapshot catches the exception.
uint8_t ReadU8(TStream& s) {
  uint8_t v;
  s.ReadBuffer(&v, 1);
  return v;
}
uint16_t ReadU16(TStream& s) {
  uint8_t b[2];
  s.ReadBuffer(b, 2);
  return GetLE16(b);
}
uint32_t ReadU32(TStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  return GetLE32(b);
}
uint64_t ReadU64(TStream& s) {
  uint8_t b[8];
  s.ReadBuffer(b, 8);
  return GetLE64(b);
}
// n bytes, refused before allocating when the stream holds fewer.
std::string ReadRaw(TStream& s, size_t n) {
  if (Int64(n) > s.Size() - s.Position()) throw EReadError(u"snapshot record runs past the end");
  std::string out(n, '\0');
  if (n) s.ReadBuffer(out.data(), Int64(n));
  return out;
}
String ReadText16(TStream& s) {
  uint16_t n = ReadU16(s);
  // The stored length counts UTF-16 units, so twice as many bytes follow.
  std::string raw = ReadRaw(s, size_t(n) * 2);
  return UTF16LEToString(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}
String ReadAnsi(TStream& s, size_t n) { return AnsiToString(ReadRaw(s, n)); }

}  // namespace

// ---- header -------------------------------------------------------------------------------------

void TZozizirHDR::Write(uint8_t* p) const {
  // The fields are packed without padding and end at byte 36: 3 + 8 + 8 + 4 + 1 + 4 + 4 + 4.
  // Packing and unpacking reach the key byte at 23 and the CRC at 24 directly, so moving a field
  // here means changing them too.
  std::memcpy(p, SIGN, 3);
  PutLEDouble(p + 3, DateTime);
  PutLEDouble(p + 11, Version);
  PutLE32(p + 19, RootDirCount);
  p[23] = code_num;
  PutLE32(p + 24, CRC);
  PutLE32(p + 28, Mode);
  PutLE32(p + 32, DopData);
}

void TZozizirHDR::Read(const uint8_t* p) {
  std::memcpy(SIGN, p, 3);
  DateTime = GetLEDouble(p + 3);
  Version = GetLEDouble(p + 11);
  RootDirCount = GetLE32(p + 19);
  code_num = p[23];
  CRC = GetLE32(p + 24);
  Mode = GetLE32(p + 28);
  DopData = GetLE32(p + 32);
}

// ---- checksums ----------------------------------------------------------------------------------

uint32_t ZozizirSum(const uint8_t* AData, size_t ASize, uint32_t& APos, uint32_t ASum) {
  // Each byte is weighted by its position, so swapped bytes change the sum; it wraps at 32 bits.
  // APos is carried on by the caller, which makes a file read in pieces give the same sum as one
  // read whole. Bytes 1, 2, 3 counted from position 1 give 1 + 4 + 9 = 14, and from 0 they give 8.
  for (size_t i = 0; i < ASize; ++i) {
    ASum += uint32_t(AData[i]) * APos;
    ++APos;
  }
  return ASum;
}

uint32_t ZozizirFileChecksum(const uint8_t* AData, size_t ASize) {
  uint32_t pos = 0;
  return ZozizirSum(AData, ASize, pos, 0);
}

// Sums a file on disk with positions from 1, unlike ZozizirFileChecksum, which starts at 0; the
// two results are not interchangeable. ACRC is set only after the whole file was read. The reparse
// point flag opens a link itself instead of its target.
bool ZozizirFileCRC(const String& AFileName, uint32_t& ACRC) {
  if (!MayOpenHostFile(AFileName)) return false;
  win::HANDLE h = win::CreateFileW(AFileName.c_str(), win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> buf(65536);
  uint32_t pos = 1, sum = 0;
  bool ok = true;
  for (;;) {
    win::DWORD got = 0;
    if (!win::ReadFile(h, buf.data(), win::DWORD(buf.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of 0 bytes is the end of the file, so an empty file gives the sum 0.
    if (got == 0) break;
    sum = ZozizirSum(buf.data(), got, pos, sum);
  }
  win::CloseHandle(h);
  if (ok) ACRC = sum;
  return ok;
}

// ---- packing ------------------------------------------------------------------------------------

void PackZozizirStream(TMemoryStream& AStream) {
  // Expects the header followed by the plain body and replaces both in the stream. The header
  // stays readable, because unpacking needs its key byte and CRC first.
  TBytes all = AStream.TakeBytes();
  if (all.size() < TZozizirHDR::Size) throw ESnapshotError(u"snapshot stream without header");
  const uint8_t key = all[23];
  z_stream zs{};
  // The negative window size makes a raw deflate stream without zlib's header and check value; the
  // unpacking side must pass the same -15.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ESnapshotError(u"deflate failed");
  const size_t bodySize = all.size() - TZozizirHDR::Size;
  // deflateBound gives room for the worst case, so one deflate call with Z_FINISH must reach
  // Z_STREAM_END and anything else is an error.
  TBytes out(TZozizirHDR::Size + deflateBound(&zs, uLong(bodySize)));
  std::memcpy(out.data(), all.data(), TZozizirHDR::Size);
  zs.next_in = all.data() + TZozizirHDR::Size;
  zs.avail_in = uInt(bodySize);
  zs.next_out = out.data() + TZozizirHDR::Size;
  zs.avail_out = uInt(out.size() - TZozizirHDR::Size);
  int rc = deflate(&zs, Z_FINISH);
  const size_t packed = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw ESnapshotError(u"deflate failed");
  out.resize(TZozizirHDR::Size + packed);
  // The scrambling depends on the offset in the whole file, header included, and runs after
  // deflate; unpacking has to count offsets the same way.
  for (size_t i = TZozizirHDR::Size; i < out.size(); ++i)
    out[i] = qvtkeys::SnapshotScrambleByte(out[i], uint32_t(i), key);
  // The sum covers the CRC field itself, so the field is zeroed before summing and filled
  // afterwards. It is taken over the scrambled bytes, just as they are stored.
  PutLE32(out.data() + 24, 0);
  PutLE32(out.data() + 24, ZozizirFileChecksum(out.data(), out.size()));
  AStream.Clear();
  AStream.WriteBuffer(out.data(), Int64(out.size()));
  AStream.SetPosition(0);
}

// Checks and unpacks into separate buffers and replaces the stream only at the end, so a false
// result leaves the caller's bytes as they were.
bool UnpackZozizirStream(TMemoryStream& AStream) {
  const size_t size = size_t(AStream.Size());
  if (size < TZozizirHDR::Size) return false;
  const uint8_t* p = AStream.Memory();
  const uint32_t stored = GetLE32(p + 24);
  const uint8_t key = p[23];
  // One pass: the checksum over the bytes as stored (the CRC field counted as 0), and the
  // unscrambled body.
  uint32_t sum = 0;
  TBytes body(size - TZozizirHDR::Size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = (i >= 24 && i < 28) ? 0 : p[i];
    sum += uint32_t(i) * b;
    if (i >= TZozizirHDR::Size)
      body[i - TZozizirHDR::Size] = qvtkeys::SnapshotDescrambleByte(p[i], uint32_t(i), key);
  }
  // The sum is tested before inflating, so a damaged file is turned away without unpacking any of
  // it.
  if (sum != stored) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  TBytes out(TZozizirHDR::Size);
  std::memcpy(out.data(), p, TZozizirHDR::Size);
  // The stored CRC belongs to the packed form and has no meaning for the unpacked stream, so it is
  // zeroed as it was before packing.
  PutLE32(out.data() + 24, 0);
  zs.next_in = body.data();
  zs.avail_in = uInt(body.size());
  std::vector<uint8_t> chunk(65536);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk.data();
    zs.avail_out = uInt(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = chunk.size() - zs.avail_out;
    // The size is tested before the chunk is added, so a small file that inflates enormously stops
    // at the limit instead of filling the memory.
    if (out.size() - TZozizirHDR::Size + got > kMaxBody) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;  // the data ended before the deflate stream did
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  AStream.Clear();
  AStream.WriteBuffer(out.data(), Int64(out.size()));
  AStream.SetPosition(0);
  return true;
}

// ---- TZozizirDir --------------------------------------------------------------------------------

String TZozizirDir::FullDirName() const {
  // Builds the path up through the parents; only a root holds a full path in DirName. The walks
  // append names and masks directly to the result, so they rely on NormalizeDir ending it with a
  // separator.
  if (Parent) return NormalizeDir(Parent->FullDirName() + DirName);
  return NormalizeDir(DirName);
}

void TZozizirDir::Clear() {
  FilesArray.clear();
  SubDirsArray.clear();
}

// Fills a record from the search data. In speed mode, or when the file cannot be read, CRC stays
// 0. The callback comes last, so it receives a complete record.
bool TZozizirDir::ScanFile(const String& AFileDir, const win::WIN32_FIND_DATAW& SR,
                           TZozizirFile& Res, bool ASpeedMode) {
  const String name = ShellPlatform::FindDataName(SR);
  Res.Name = name;
  // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 mean 4294967296
  // bytes.
  Res.Size = Int64((uint64_t(SR.nFileSizeHigh) << 32) | SR.nFileSizeLow);
  // The snapshot stores attributes in one byte, so only the low eight bits are kept.
  Res.Attr = uint8_t(SR.dwFileAttributes & 0xFF);
  Res.CRC = 0;
  const String path = NormalizeDir(AFileDir) + name;
  if (!ASpeedMode) {
    uint32_t crc = 0;
    if (ZozizirFileCRC(path, crc)) Res.CRC = crc;
  }
  if (FParentZozizir && FParentZozizir->OnScanFile) FParentZozizir->OnScanFile(this, path, &Res);
  return true;
}

// Rebuilds this folder from the disk, dropping earlier records first. A folder that cannot be
// opened or that EnterHostFolder refuses stays in the tree as an empty record, and the result is
// still true.
bool TZozizirDir::Refresh(bool ASpeedMode) {
  Clear();
  const String dir = FullDirName();
  if (FParentZozizir && !FParentZozizir->EnterHostFolder(dir)) return true;
  win::WIN32_FIND_DATAW fd;
  const String mask = dir + u"*.*";
  win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return true;
  TFindGuard guard(h);
  // Subfolders at the limit are not recorded, since a folder at depth 4097 would make the reader
  // reject the whole snapshot.
  const bool mayDescend = DepthOf(this) < kMaxDepth;
  do {
    const String name = ShellPlatform::FindDataName(fd);
    if (name == u"." || name == u"..") continue;
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      // Links to folders are skipped, as they can lead back up the tree; Compare skips them too,
      // so they are not reported as new.
      if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (!mayDescend) continue;
      if (FParentZozizir && FParentZozizir->OnScanFile)
        FParentZozizir->OnScanFile(this, dir + name, nullptr);
      auto sub = std::make_unique<TZozizirDir>(FParentZozizir);
      // Parent and DirName must be set before the recursive call, which needs them for its path
      // and depth. The raw pointer stays good after the move, because the vector takes over the
      // same object.
      sub->Parent = this;
      sub->DirName = name;
      TZozizirDir* s = sub.get();
      SubDirsArray.push_back(std::move(sub));
      s->Refresh(ASpeedMode);
    } else {
      // The filter applies to files only; folders are walked whatever their name.
      if (FParentZozizir && FParentZozizir->OnFilterFile && !FParentZozizir->OnFilterFile(name))
        continue;
      auto f = std::make_unique<TZozizirFile>();
      ScanFile(dir, fd, *f, ASpeedMode);
      FilesArray.push_back(std::move(f));
    }
  } while (win::FindNextFileW(h, &fd));
  return true;
}

// Writes a folder as its tag, two counts, name and files, followed by its subfolders in the same
// form. There is no end mark, so the counts and the field order must match LoadDirRecord exactly.
void TZozizirDir::SaveToStream(TStream& AStream) const {
  WriteU8(AStream, 'D');
  WriteU32(AStream, uint32_t(FilesArray.size()));
  WriteU32(AStream, uint32_t(SubDirsArray.size()));
  WriteText16(AStream, DirName);
  for (const auto& f : FilesArray) {
    WriteText16(AStream, f->Name);
    WriteU64(AStream, uint64_t(f->Size));
    WriteU8(AStream, f->Attr);
    WriteU32(AStream, f->CRC);
  }
  for (const auto& d : SubDirsArray) d->SaveToStream(AStream);
}

namespace {

// Reads one folder and then its subfolders in the order they were written. The older layout has
// ANSI names with a one-byte length and 32-bit sizes; the newer one has UTF-16 names with a 16-bit
// length and 64-bit sizes.
template <bool V5>
void LoadDirRecord(TZozizirDir& d, TStream& s) {
  const uint8_t tag = ReadU8(s);
  const uint32_t files = ReadU32(s);
  const uint32_t subs = ReadU32(s);
  // Any other tag ends the record after its 9-byte start and leaves the folder empty.
  if (tag != 'D') return;
  if (DepthOf(&d) > kMaxDepth) throw EReadError(u"snapshot folders nest too deep");
  d.DirName = V5 ? ReadText16(s) : ReadAnsi(s, ReadU8(s));
  // Nothing is reserved from the count. A false number runs into the end of the data and throws,
  // instead of asking for a huge block of memory.
  for (uint32_t i = 0; i < files; ++i) {
    auto f = std::make_unique<TZozizirFile>();
    if constexpr (V5) {
      f->Name = ReadText16(s);
      f->Size = Int64(ReadU64(s));
    } else {
      f->Name = ReadAnsi(s, ReadU8(s));
      f->Size = Int64(ReadU32(s));
    }
    f->Attr = ReadU8(s);
    f->CRC = ReadU32(s);
    d.FilesArray.push_back(std::move(f));
  }
  for (uint32_t i = 0; i < subs; ++i) {
    // Every record takes at least its 9-byte start: a count the rest cannot hold is damage.
    if (s.Size() - s.Position() < 9) throw EReadError(u"snapshot record runs past the end");
    auto sub = std::make_unique<TZozizirDir>(d.FParentZozizir);
    // Set before the recursion, because the depth limit is measured along Parent.
    sub->Parent = &d;
    TZozizirDir* p = sub.get();
    d.SubDirsArray.push_back(std::move(sub));
    LoadDirRecord<V5>(*p, s);
  }
}

}  // namespace

void TZozizirDir::LoadFromStream4(TStream& AStream) { LoadDirRecord<false>(*this, AStream); }
void TZozizirDir::LoadFromStream5(TStream& AStream) { LoadDirRecord<true>(*this, AStream); }

// Returns true when the files differ. In speed mode only the sizes count; otherwise the checksums
// decide between equal sizes, which has meaning only if both records were scanned in full.
// Attributes are not compared.
bool TZozizirDir::CompareFiles(const TZozizirFile& F1, const TZozizirFile& F2, bool ASpeedMode) {
  if (F1.Size != F2.Size) return true;
  return !ASpeedMode && F1.CRC != F2.CRC;
}

namespace {

// The stored record of a name found on the disk: the one spelt exactly, else one not seen yet
// whose name differs in case only (a snapshot of an earlier version holds its file names
// lower-cased, and a name whose case alone changed is the same file); none for a new name.
template <class T>
T* StoredFor(const std::vector<std::unique_ptr<T>>& AStored, const String& AName) {
  auto nameOf = [](const T& r) -> const String& {
    if constexpr (std::is_same_v<T, TZozizirFile>)
      return r.Name;
    else
      return r.DirName;
  };
  // The exact pass comes first, so that when both Readme and README are stored, each disk name
  // finds its own record.
  for (const auto& r : AStored)
    if (nameOf(*r) == AName) return r.get();
  const String lower = AnsiLowerCase(AName);
  // Records already matched are skipped here, so one stored name is not taken by a second disk
  // name that differs only in case.
  for (const auto& r : AStored)
    if (r->RC == 0 && AnsiLowerCase(nameOf(*r)) == lower) return r.get();
  return nullptr;
}

}  // namespace

// Sets RC to 0 on the records, walks the disk and sets it to 1 on those it meets; what is still 0
// afterwards is gone from the disk. Apart from RC the stored tree is not changed, so it can be
// compared again.
bool TZozizirDir::Compare(bool ASpeedMode) {
  // One record is reused for each file of this folder, so the pointer handed to OnCmpFile is good
  // only during that call.
  TZozizirFile scratch;
  const String dir = FullDirName();
  for (auto& f : FilesArray) f->RC = 0;
  for (auto& d : SubDirsArray) d->RC = 0;
  TZozizir* z = FParentZozizir;
  auto raise = [&](const String& name, Integer code, TZozizirFile* f1, TZozizirFile* f2) {
    if (z && z->OnCmpFile) z->OnCmpFile(this, name, code, f1, f2);
  };
  if (!z || z->EnterHostFolder(dir)) {
    win::WIN32_FIND_DATAW fd;
    const String mask = dir + u"*.*";
    win::HANDLE h = win::FindFirstFileW(mask.c_str(), &fd);
    if (h != win::INVALID_HANDLE_VALUE) {
      TFindGuard guard(h);
      do {
        const String name = ShellPlatform::FindDataName(fd);
        if (name == u"." || name == u"..") continue;
        if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
          if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) continue;
          if (TZozizirDir* d = StoredFor(SubDirsArray, name)) {
            d->RC = 1;
            d->Compare(ASpeedMode);
          } else {
            // A new folder is reported once by its own name; its contents are not walked or
            // listed.
            raise(name, zcDirNew, nullptr, nullptr);
          }
        } else {
          if (z && z->OnFilterFile && !z->OnFilterFile(name)) continue;
          TZozizirFile* stored = StoredFor(FilesArray, name);
          if (!stored) {
            raise(name, zcFileNew, nullptr, nullptr);
            continue;
          }
          stored->RC = 1;
          ScanFile(dir, fd, scratch, ASpeedMode);
          // (named as the disk names it now: a name whose case alone changed is the same file)
          if (CompareFiles(scratch, *stored, ASpeedMode))
            raise(name, zcFileChanged, &scratch, stored);
        }
      } while (win::FindNextFileW(h, &fd));
    }
  }
  // This must wait until the walk is done. If the folder itself has vanished, the walk meets
  // nothing and its direct records are reported here; a deleted subfolder gives one report without
  // its contents.
  for (auto& f : FilesArray)
    if (f->RC == 0) raise(f->Name, zcFileDeleted, nullptr, f.get());
  for (auto& d : SubDirsArray)
    if (d->RC == 0) raise(d->DirName, zcDirDeleted, nullptr, nullptr);
  return true;
}

// ---- TZozizir -----------------------------------------------------------------------------------

void TZozizir::Clear() { DirsArray.clear(); }

// Refuses an empty name and a folder that is already a root or contains one: with C:\Data\Sub as a
// root, C:\Data is turned down. Both sides are lower-cased, so case does not matter.
bool TZozizir::AddRootDir(const String& ADirName) {
  const String name = NormalizeDir(Trim(ADirName));
  if (name.empty()) return false;
  const String lower = AnsiLowerCase(name);
  for (const auto& d : DirsArray)
    if (StartsStr(lower, AnsiLowerCase(d->FullDirName()))) return false;
  auto d = std::make_unique<TZozizirDir>(this);
  d->DirName = name;
  DirsArray.push_back(std::move(d));
  return true;
}

// The roots share FVisited, so a folder reached through one root is known when another root comes
// to it in the same walk.
bool TZozizir::EnterHostFolder(const String& AWinDir) {
  return EnterHostFolderOnce(AWinDir, FVisited);
}

bool TZozizir::Refresh(bool ASpeedMode) {
  LastRefreshMode = ASpeedMode;
  // Cleared before the walk so that folders of an earlier walk do not count as visited, and again
  // afterwards because the set has no use between walks.
  FVisited.clear();
  for (auto& d : DirsArray) d->Refresh(ASpeedMode);
  FVisited.clear();
  return true;
}

bool TZozizir::Compare(bool ASpeedMode) {
  FVisited.clear();
  for (auto& d : DirsArray) d->Compare(ASpeedMode);
  FVisited.clear();
  return true;
}

// CRC is written as 0 and filled in by PackZozizirStream, which also takes the key from code_num;
// both must be in the header before packing. Mode records whether the last Refresh skipped the
// checksums.
bool TZozizir::SaveToStream(TMemoryStream& AStream) const {
  AStream.Clear();
  TZozizirHDR hdr;
  hdr.DateTime = Now();
  hdr.Version = 5.0;
  hdr.RootDirCount = uint32_t(DirsArray.size());
  hdr.code_num = qvtkeys::kSnapshotKeyByte;
  hdr.CRC = 0;
  hdr.Mode = LastRefreshMode ? 1 : 0;
  hdr.DopData = 0;
  uint8_t raw[TZozizirHDR::Size];
  hdr.Write(raw);
  AStream.WriteBuffer(raw, TZozizirHDR::Size);
  WriteText16(AStream, ScanMask);
  WriteText16(AStream, ExcludeMask);
  for (const auto& d : DirsArray) d->SaveToStream(AStream);
  PackZozizirStream(AStream);
  return true;
}

// A stream that fails to unpack leaves the present tree alone, whereas one that unpacks but holds
// bad records leaves it empty. After unpacking, the caller's stream holds the plain form.
bool TZozizir::LoadFromStream(TMemoryStream& AStream) {
  if (!UnpackZozizirStream(AStream)) return false;
  TZozizirHDR hdr;
  hdr.Read(AStream.Memory());
  return hdr.Version < 5.0 ? LoadFromStream4(AStream) : LoadFromStream5(AStream);
}

namespace {

template <bool V5>
bool LoadSnapshot(TZozizir& z, TMemoryStream& s) {
  // The old tree goes first, so its folders do not mix with the loaded ones. The stream must
  // already be unpacked here.
  z.Clear();
  try {
    if (s.Size() < Int64(TZozizirHDR::Size)) return false;
    z.ZozizirHDR.Read(s.Memory());
    s.SetPosition(TZozizirHDR::Size);
    if constexpr (V5) {
      z.ScanMask = ReadText16(s);
      z.ExcludeMask = ReadText16(s);
    } else {
      // The masks have a 16-bit length even in the older layout, where folder and file names use
      // one byte.
      z.ScanMask = ReadAnsi(s, ReadU16(s));
      z.ExcludeMask = ReadAnsi(s, ReadU16(s));
    }
    for (uint32_t i = 0; i < z.ZozizirHDR.RootDirCount; ++i) {
      if (s.Size() - s.Position() < 9) throw EReadError(u"snapshot record runs past the end");
      auto d = std::make_unique<TZozizirDir>(&z);
      TZozizirDir* p = d.get();
      // The folder joins the tree before it is loaded, so a half-read one is owned by z and freed
      // by the Clear below when an exception ends the loading.
      z.DirsArray.push_back(std::move(d));
      if constexpr (V5)
        p->LoadFromStream5(s);
      else
        p->LoadFromStream4(s);
    }
    return true;
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
  // Nothing of a damaged file is kept.
  z.Clear();
  z.ScanMask.clear();
  z.ExcludeMask.clear();
  return false;
}

}  // namespace

bool TZozizir::LoadFromStream4(TMemoryStream& AStream) {
  return LoadSnapshot<false>(*this, AStream);
}
bool TZozizir::LoadFromStream5(TMemoryStream& AStream) {
  return LoadSnapshot<true>(*this, AStream);
}
