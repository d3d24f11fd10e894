/*
 * Reads an OLE compound file from a stream owned by the caller. Open must come first: it gathers
 * the FAT, decodes the directory into a flat array and keeps the mini FAT and the sector list of
 * the mini stream. Children and Walk then turn the directory's index links into lists and paths,
 * and CopyStream follows a chain of sectors to write out one stream's bytes. Chain does the link
 * following for both tables, and damage found on the way is raised as EOLEFileError. The listing
 * marks last until the next Open, so listing the same non-empty storage again raises.
 */
#include "engine/zOLEFile.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kDirEntrySize = 128;
constexpr size_t kHeaderDifat = 109;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr size_t kMaxCopyRun = 64 * 1024;  // contiguous sectors are read together up to this

[[noreturn]] void Damaged(const String& what) {
  throw EOLEFileError(u"$QVT2012: " + what);
}

}  // namespace

TOLEFile::TOLEFile(TStream& source) : FSource(source) {}

bool TOLEFile::HasSignature(const uint8_t* data, size_t size) {
  return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

// The header takes up the first sector's space, so sector 0 starts one sector into the file: with
// 512-byte sectors, sector 2 is at (2 + 1) * 512 = 1536. Adding 1ull makes the sum 64-bit. buf
// must hold FSectorSize bytes. Read may return less than asked, hence the loop.
void TOLEFile::ReadSector(uint32_t sector, uint8_t* buf) {
  if (sector >= FSectorCount) Damaged(u"sector out of range");
  const Int64 at = Int64(sector + 1ull) * FSectorSize;
  FSource.Seek(at, soBeginning);
  Int64 got = 0;
  while (got < Int64(FSectorSize)) {
    const Int64 n = FSource.Read(buf + got, Int64(FSectorSize) - got);
    if (n <= 0) break;
    got += n;
  }
  // The last sector may be cut short by the end of the file: the rest reads as zeros.
  if (got < Int64(FSectorSize)) std::memset(buf + got, 0, size_t(Int64(FSectorSize) - got));
}

// Returns fewer than maxCount sectors when the end mark comes first, so a caller that needs an
// exact count must compare the size itself. A start of kEndOfChain gives an empty list. Links past
// maxCount are not looked at, so a loop beyond that point goes unnoticed.
std::vector<uint32_t> TOLEFile::Chain(uint32_t start, const std::vector<uint32_t>& table,
                                      size_t maxCount, const char* what) {
  std::vector<uint32_t> out;
  // A chain that meets one of its own sectors again is a loop. The marks carry the number of
  // the chain that set them, so following many chains costs only their own length.
  if (FStamp.size() < table.size()) FStamp.resize(table.size(), 0);
  // Zero means "not marked yet". When the counter wraps to zero, old marks could match new
  // numbers, so they are wiped and counting restarts at 1.
  if (++FGeneration == 0) {
    std::fill(FStamp.begin(), FStamp.end(), 0);
    FGeneration = 1;
  }
  uint32_t s = start;
  while (s != kEndOfChain && out.size() < maxCount) {
    if (s >= table.size() || s > kMaxRegSect) Damaged(UTF8ToString(what) + u" chain leaves the table");
    if (FStamp[s] == FGeneration) Damaged(UTF8ToString(what) + u" chain loops");
    FStamp[s] = FGeneration;
    out.push_back(s);
    s = table[s];
  }
  return out;
}

void TOLEFile::Open() {
  // Cleared first and set again on the last line, so an Open that raises halfway leaves a reader
  // that lists nothing and copies nothing.
  FOpened = false;
  FFileSize = FSource.Size();
  uint8_t h[512];
  FSource.Seek(0, soBeginning);
  if (FFileSize < 512 || FSource.Read(h, 512) != 512) Damaged(u"shorter than its header");
  if (!HasSignature(h, 8)) throw EOLEFileError(u"Not a compound file");
  if (GetLE16(h + 28) != 0xFFFE) Damaged(u"byte order mark");
  FMajorVersion = GetLE16(h + 26);
  const uint32_t shift = GetLE16(h + 30);
  if (shift != 9 && shift != 12) Damaged(u"sector size");
  FSectorSize = 1u << shift;
  if (GetLE16(h + 32) != 6) Damaged(u"mini sector size");
  FMiniSectorSize = 64;
  FMiniCutoff = kMiniStreamCutoff;
  // This also keeps the subtraction below from going under zero.
  if (FFileSize <= Int64(FSectorSize)) Damaged(u"no sectors");
  // Rounds up so that a cut-off last sector counts: 1300 bytes with 512-byte sectors gives (1300 -
  // 512 + 511) / 512 = 2, the second holding 276 bytes.
  FSectorCount = (uint64_t(FFileSize) - FSectorSize + FSectorSize - 1) / FSectorSize;
  // Sector numbers are 32-bit and the special values lie above kMaxRegSect.
  FSectorCount = std::min<uint64_t>(FSectorCount, uint64_t(kMaxRegSect) + 1);
  const uint32_t perSector = FSectorSize / 4;

  // The FAT sectors: 109 in the header, the rest in the DIFAT chain.
  const uint32_t fatSectors = GetLE32(h + 44);
  if (fatSectors > FSectorCount) Damaged(u"more FAT sectors than the file holds");
  std::vector<uint32_t> fatList;
  fatList.reserve(fatSectors);
  for (size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i)
    fatList.push_back(GetLE32(h + 76 + 4 * i));
  std::vector<uint8_t> buf(FSectorSize);
  uint32_t difat = GetLE32(h + 68);
  std::vector<uint8_t> difatSeen;
  // The last number in a DIFAT sector links to the next one, so a 512-byte sector lists 127 FAT
  // sectors, not 128. Any special value ends the chain, even if fewer FAT sectors were found than
  // declared.
  while (fatList.size() < fatSectors && difat <= kMaxRegSect) {
    if (difat >= FSectorCount) Damaged(u"DIFAT sector out of range");
    if (difatSeen.empty()) difatSeen.assign(size_t(FSectorCount), 0);
    if (difatSeen[difat]) Damaged(u"DIFAT chain loops");
    difatSeen[difat] = 1;
    ReadSector(difat, buf.data());
    for (uint32_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
      fatList.push_back(GetLE32(&buf[4 * i]));
    difat = GetLE32(&buf[4 * (perSector - 1)]);
  }
  FFat.clear();
  FFat.reserve(size_t(fatList.size()) * perSector);
  for (uint32_t sec : fatList) {
    if (sec >= FSectorCount) Damaged(u"FAT sector out of range");
    ReadSector(sec, buf.data());
    for (uint32_t i = 0; i < perSector; ++i) FFat.push_back(GetLE32(&buf[4 * i]));
  }
  // No chain can hold more sectors than the file.
  if (FFat.size() > FSectorCount) FFat.resize(size_t(FSectorCount));

  // The directory.
  const std::vector<uint32_t> dirChain = Chain(GetLE32(h + 48), FFat, FFat.size(), "directory");
  if (dirChain.empty()) Damaged(u"no directory");
  FEntries.clear();
  FEntries.reserve(dirChain.size() * (FSectorSize / kDirEntrySize));
  for (uint32_t sec : dirChain) {
    ReadSector(sec, buf.data());
    // Left, Right and Child are positions in this array, so unused entries are stored too;
    // dropping one would shift the numbers of those after it.
    for (uint32_t off = 0; off + kDirEntrySize <= FSectorSize; off += kDirEntrySize) {
      const uint8_t* e = &buf[off];
      TOLEDirEntry d;
      // The stored length is in bytes and is held to the 64-byte name field, whatever the file
      // claims.
      const size_t nameBytes = std::min<size_t>(GetLE16(e + 64), 64);
      for (size_t i = 0; i + 1 < nameBytes; i += 2) {
        const char16_t c = char16_t(GetLE16(e + i));
        if (c == 0) break;
        d.Name.push_back(c);
      }
      d.ObjType = e[66];
      d.Left = GetLE32(e + 68);
      d.Right = GetLE32(e + 72);
      d.Child = GetLE32(e + 76);
      d.StartSector = GetLE32(e + 116);
      // Version 3 files keep only 32 bits of size; the high half may hold garbage there.
      d.Size = FMajorVersion == 3 ? UInt64(GetLE32(e + 120)) : GetLE64(e + 120);
      FEntries.push_back(std::move(d));
    }
  }
  if (FEntries[0].ObjType != kRoot) Damaged(u"no root storage");

  // The mini FAT and the mini stream (the root entry's chain).
  FMiniFat.clear();
  if (GetLE32(h + 64) != 0 && GetLE32(h + 60) != kEndOfChain) {
    const std::vector<uint32_t> miniFatChain = Chain(GetLE32(h + 60), FFat, FFat.size(), "mini FAT");
    FMiniFat.reserve(miniFatChain.size() * perSector);
    for (uint32_t sec : miniFatChain) {
      ReadSector(sec, buf.data());
      for (uint32_t i = 0; i < perSector; ++i) FMiniFat.push_back(GetLE32(&buf[4 * i]));
    }
  }
  FMiniStreamChain.clear();
  if (FEntries[0].StartSector != kEndOfChain && FEntries[0].Size > 0)
    FMiniStreamChain = Chain(FEntries[0].StartSector, FFat, FFat.size(), "mini stream");
  FListed.assign(FEntries.size(), 0);
  // The root counts as listed from the start, so a tree that links back to it raises.
  FListed[0] = 1;
  FOpened = true;
}

// Walks the tree in order with its own stack, so a long one-sided tree does not use up the call
// stack. Entry 2 with left 1 and right 3 gives 1, 2, 3. Each entry is marked before it is pushed,
// which bounds the work by the size of the directory.
std::vector<uint32_t> TOLEFile::Children(uint32_t storage) {
  std::vector<uint32_t> out;
  if (!FOpened || storage >= FEntries.size()) return out;
  std::vector<uint32_t> stack;
  uint32_t cur = FEntries[storage].Child;
  auto take = [&](uint32_t i) {
    if (i >= FEntries.size()) Damaged(u"directory tree leaves the directory");
    if (FListed[i]) Damaged(u"directory tree reaches an entry twice");
    FListed[i] = 1;
  };
  if (cur != kNoStream) take(cur);
  while (cur != kNoStream || !stack.empty()) {
    while (cur != kNoStream) {
      stack.push_back(cur);
      cur = FEntries[cur].Left;
      if (cur != kNoStream) take(cur);
    }
    cur = stack.back();
    stack.pop_back();
    // An unused entry is left out of the result, but its two branches are still followed.
    if (FEntries[cur].ObjType != 0) out.push_back(cur);
    cur = FEntries[cur].Right;
    if (cur != kNoStream) take(cur);
  }
  return out;
}

// onStream must be set, while onTooDeep may be empty. onStream may call CopyStream, which changes
// the loop marks and the source position but not the directory or the listing marks.
void TOLEFile::Walk(const std::function<void(const String&, uint32_t)>& onStream,
                    const std::function<void(const String&)>& onTooDeep) {
  if (!FOpened) return;
  std::function<void(uint32_t, const String&, int)> walk = [&](uint32_t storage,
                                                               const String& path, int depth) {
    for (uint32_t i : Children(storage)) {
      const TOLEDirEntry& e = FEntries[i];
      if (e.ObjType == kStream) {
        onStream(path, i);
      } else if (e.ObjType == kStorage) {
        const String sub = path + u"\\" + e.Name;
        // The root is depth 0, so 64 nested levels are entered and a storage at level 65 is
        // reported, with its contents left unvisited.
        if (depth + 1 > kMaxStorageDepth) {
          if (onTooDeep) onTooDeep(sub);
          continue;
        }
        walk(i, sub, depth + 1);
      }
    }
  };
  walk(0, String(), 0);
}

void TOLEFile::CopyStream(uint32_t entry, TStream& out) {
  if (!FOpened || entry >= FEntries.size()) Damaged(u"no such entry");
  const TOLEDirEntry& e = FEntries[entry];
  UInt64 left = e.Size;
  if (left == 0) return;
  // The root entry's data is the mini stream itself, which lies in ordinary sectors whatever its
  // size.
  if (left >= FMiniCutoff || entry == 0) {
    const UInt64 needed = left / FSectorSize + (left % FSectorSize != 0);  // no overflow near 2^64
    if (needed > FSectorCount) Damaged(u"stream larger than the file");
    // The length is checked before the first write, so a chain that is too short leaves out
    // untouched.
    const std::vector<uint32_t> chain = Chain(e.StartSector, FFat, size_t(needed), "stream");
    if (chain.size() < needed) Damaged(u"stream chain ends early");
    std::vector<uint8_t> buf(kMaxCopyRun);
    const size_t perRun = kMaxCopyRun / FSectorSize;
    for (size_t i = 0; i < chain.size() && left > 0;) {
      // Sectors that follow each other in the file are read in one go.
      size_t n = 1;
      while (n < perRun && i + n < chain.size() && chain[i + n] == chain[i] + n) ++n;
      if (chain[i] + UInt64(n) > FSectorCount) Damaged(u"sector out of range");
      const Int64 at = Int64(chain[i] + 1ull) * FSectorSize;
      // The last run is clipped to the bytes still due, so padding after the stream's end is not
      // copied.
      const size_t want = size_t(std::min<UInt64>(left, UInt64(n) * FSectorSize));
      FSource.Seek(at, soBeginning);
      size_t got = 0;
      while (got < want) {
        const Int64 r = FSource.Read(buf.data() + got, Int64(want - got));
        if (r <= 0) break;
        got += size_t(r);
      }
      if (got < want) std::memset(buf.data() + got, 0, want - got);
      out.WriteBuffer(buf.data(), Int64(want));
      left -= want;
      i += n;
    }
    return;
  }
  // A small stream lives in the mini stream, in 64-byte mini sectors chained by the mini FAT.
  const UInt64 needed = left / FMiniSectorSize + (left % FMiniSectorSize != 0);
  const std::vector<uint32_t> chain = Chain(e.StartSector, FMiniFat, size_t(needed), "mini stream");
  if (chain.size() < needed) Damaged(u"mini stream chain ends early");
  uint8_t buf[64];
  for (uint32_t m : chain) {
    // Mini sector 19 starts at byte 1216 of the mini stream. With 512-byte sectors that is 192
    // bytes into the third sector of the root's chain; if that is sector 7, the file position is 8
    // * 512 + 192 = 4288. A mini sector cannot straddle two sectors, as both sector sizes are
    // multiples of 64.
    const UInt64 off = UInt64(m) * FMiniSectorSize;
    const UInt64 big = off / FSectorSize;
    // The mini FAT may have more slots than the mini stream has room for, so the position is
    // tested here. Earlier mini sectors may already have been written to out when this raises.
    if (big >= FMiniStreamChain.size()) Damaged(u"mini sector outside the mini stream");
    const Int64 at = Int64(FMiniStreamChain[size_t(big)] + 1ull) * FSectorSize +
                     Int64(off % FSectorSize);
    FSource.Seek(at, soBeginning);
    const size_t want = size_t(std::min<UInt64>(left, FMiniSectorSize));
    size_t got = 0;
    while (got < want) {
      const Int64 r = FSource.Read(buf + got, Int64(want - got));
      if (r <= 0) break;
      got += size_t(r);
    }
    if (got < want) std::memset(buf + got, 0, want - got);
    out.WriteBuffer(buf, Int64(want));
    left -= want;
  }
}
