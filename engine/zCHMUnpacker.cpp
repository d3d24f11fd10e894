/*
 * Opens an ITSF container from a seekable stream, lists its directory entries and copies the bytes
 * of a chosen entry to another stream. Opening runs in a fixed order: headers, directory chunks,
 * base of content section 0, then the section list, which comes last because its data are
 * themselves directory entries, looked up by name. Extraction copies entries of a plain section
 * from the file in blocks and serves those of an LZX section from a cache that the first request
 * fills. File reads go through ReadAt, which tests the range against the size taken when the
 * stream was opened.
 */
#include "engine/zCHMUnpacker.h"

#include <algorithm>
#include <cstring>

#include "engine/zLZX.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace {

// Sizes of the records on disk, which are parsed byte by byte, so the layout of the structs in the
// header does not matter. The main header is 4 + 5 * 4 + 2 * 16 = 56 bytes, the section table two
// pairs of 64-bit values.
constexpr size_t kMainHeaderSize = 56;
constexpr size_t kSectionTableSize = 32;
constexpr size_t kSection1HeaderSize = 24;
constexpr size_t kDirHeaderSize = 84;
constexpr size_t kChunkHeaderSize = 20;
constexpr size_t kCopyBlock = 65536;
// Control data and reset table (8 bytes per 32768 decoded bytes: 64 KiB for the largest section).
constexpr size_t kMaxTableEntry = 1 << 20;

const char16_t kNameList[] = u"::DataSpace/NameList";
// The entries of a section are named by this prefix, the section's name and a tail such as
// "/Content"; the tails therefore start with a slash.
const char16_t kStorage[] = u"::DataSpace/Storage/";
const char16_t kResetTable[] =
    u"/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

// ENCINT: 7 bits per byte, most significant group first, bit 7 set on every byte but the last; kept
// in 32 bits. Reading past the end gives 0.
uint32_t ReadEncInt(const uint8_t* buf, size_t end, size_t& pos) {
  // Example: the bytes 0x81 0x00 give (1 << 7) | 0 = 128. A number cut off by the end of the
  // buffer gives 0 and leaves pos at end, which also stops the caller's loop.
  uint32_t v = 0;
  while (pos < end) {
    uint8_t b = buf[pos++];
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  return 0;
}

String Normalized(const String& s) { return UpperCase(Trim(s)); }

}  // namespace

// Defined here because the header only forward-declares TStream, and destroying the unique_ptr
// needs the complete type.
TCHMUnpacker::~TCHMUnpacker() = default;

// Reads exactly count bytes or reports failure; a short read counts as failure. The count is
// compared with what is left after offset, because offset + count could wrap for a huge offset
// taken from the file.
bool TCHMUnpacker::ReadAt(UInt64 offset, void* buffer, size_t count) {
  if (!FS) return false;
  if (offset > FFileSize || count > FFileSize - offset) return false;
  if (FS->Seek(Int64(offset), soBeginning) != Int64(offset)) return false;
  return FS->Read(buffer, Int64(count)) == Int64(count);
}

bool TCHMUnpacker::OpenCHM() {
  return OpenCHM(std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareDenyNone));
}

// Drops the entries, sections and decode count of an earlier open before the new stream replaces
// the old one. After a false return the stream and whatever was parsed up to that point stay in
// the members, so callers must go by the result.
bool TCHMUnpacker::OpenCHM(std::unique_ptr<TStream> stream) {
  DirItems.clear();
  Sections.clear();
  FSectionDecodes = 0;
  Section0Offest = 0;
  FS = std::move(stream);
  if (!FS) return false;
  Int64 size = FS->Size();
  FFileSize = size > 0 ? UInt64(size) : 0;

  uint8_t h[kMainHeaderSize + kSectionTableSize];
  if (!ReadAt(0, h, sizeof h)) return false;
  if (std::memcmp(h, "ITSF", 4) != 0) return false;
  auto& mh = CHM_MAIN_HEADER;
  std::memcpy(mh.Sign, h, 4);
  mh.Version = GetLE32(h + 4);
  mh.HdrSize = GetLE32(h + 8);
  mh.Unc1 = GetLE32(h + 12);
  mh.TimeStamp = GetLE32(h + 16);
  mh.LangID = GetLE32(h + 20);
  std::memcpy(mh.GUID1, h + 24, 16);
  std::memcpy(mh.GUID2, h + 40, 16);
  for (int i = 0; i < 2; ++i) {
    CHM_SECTION_HEADERS[i].Offset = GetLE64(h + kMainHeaderSize + 16 * i);
    CHM_SECTION_HEADERS[i].Length = GetLE64(h + kMainHeaderSize + 16 * i + 8);
  }
  const UInt64 off0 = CHM_SECTION_HEADERS[0].Offset, off1 = CHM_SECTION_HEADERS[1].Offset;
  // Both tables have to start at or behind the end of the main header and inside the file.
  if (mh.HdrSize > off0 || mh.HdrSize > off1) return false;
  if (FFileSize < off0 || FFileSize < off1) return false;

  uint8_t s1[kSection1HeaderSize];
  if (!ReadAt(off0, s1, sizeof s1)) return false;
  CHM_SECTION1_HEADER.SIGN = GetLE32(s1);
  CHM_SECTION1_HEADER.Unc1 = GetLE32(s1 + 4);
  CHM_SECTION1_HEADER.FileSize = GetLE64(s1 + 8);
  CHM_SECTION1_HEADER.Unc2 = GetLE32(s1 + 16);
  CHM_SECTION1_HEADER.Unc3 = GetLE32(s1 + 20);

  if (!ReadDirectory()) return false;

  // Content section 0: the header's content offset (version 3 headers); older headers, which end
  // before that field, have the content right after the directory.
  if (mh.HdrSize >= 96) {
    // The field takes bytes 88 to 95, right behind the 56-byte header and the 32-byte section
    // table, hence the test for a header of at least 96 bytes.
    uint8_t c[8];
    if (!ReadAt(88, c, sizeof c)) return false;
    Section0Offest = GetLE64(c);
  } else {
    Section0Offest = off1 + CHM_SECTION_HEADERS[1].Length;
  }
  // With the base held within the file size, adding a 32-bit entry offset to it later cannot wrap
  // 64 bits.
  if (Section0Offest > FFileSize) return false;
  return LoadSections();
}

// Collects the entries of all listing chunks in file order. A wrong signature, chunk size or chunk
// count fails the whole open, while a damaged entry only ends the reading of its own chunk.
bool TCHMUnpacker::ReadDirectory() {
  const UInt64 dirOffset = CHM_SECTION_HEADERS[1].Offset;
  uint8_t d[kDirHeaderSize];
  if (!ReadAt(dirOffset, d, sizeof d)) return false;
  if (std::memcmp(d, "ITSP", 4) != 0) return false;
  auto& dh = CHM_DIR_HEADER;
  std::memcpy(dh.SIGN, d, 4);
  Cardinal* fields[] = {&dh.Version,       &dh.HdrSize,           &dh.Unc1,
                        &dh.ChunkSize,     &dh.QuickRefD,         &dh.IndexDepth,
                        &dh.ChunksInRoot,  &dh.ChunksInFirstPMGL, &dh.ChunksInLastPMGL,
                        &dh.Unc2,          &dh.DirChunksCount,    &dh.LangID};
  // Fills twelve 32-bit fields from the bytes 4 to 51, so the order of the pointers above must
  // stay the order in the file.
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = GetLE32(d + 4 + 4 * i);
  std::memcpy(dh.GUID1, d + 52, 16);
  dh.Size1 = GetLE32(d + 68);
  dh.Unc3 = GetLE32(d + 72);
  dh.Unc4 = GetLE32(d + 76);
  dh.Unc5 = GetLE32(d + 80);

  // An empty directory passes here, but LoadSections then finds no name list and the open still
  // fails.
  if (dh.DirChunksCount == 0) return true;
  if (dh.ChunkSize < kChunkHeaderSize || dh.ChunkSize > kMaxChunkSize) return false;
  const UInt64 chunksStart = dirOffset + kDirHeaderSize;
  // Widened before multiplying: 1048576 chunks of 4096 bytes would come out as 0 in 32 bits and
  // pass the test below.
  const UInt64 chunksBytes = UInt64(dh.DirChunksCount) * dh.ChunkSize;
  if (chunksStart > FFileSize || chunksBytes > FFileSize - chunksStart) return false;

  TBytes chunk(dh.ChunkSize);
  for (Cardinal c = 0; c < dh.DirChunksCount; ++c) {
    const UInt64 start = chunksStart + UInt64(c) * dh.ChunkSize;
    if (!ReadAt(start, chunk.data(), chunk.size())) return false;
    if (std::memcmp(chunk.data(), "PMGL", 4) != 0) continue;  // index chunks
    const Cardinal freeSpace = GetLE32(chunk.data() + 4);
    // Entries fill the chunk up to its free area (the quick-reference table lies inside it).
    const size_t end = freeSpace > dh.ChunkSize - kChunkHeaderSize ? kChunkHeaderSize
                                                                   : dh.ChunkSize - freeSpace;
    // With chunks of 4096 bytes, a free area of 96 gives end = 4000. One above 4076 gives end =
    // 20, so the loop does not run and the subtraction cannot go below zero.
    size_t pos = kChunkHeaderSize;
    while (pos < end) {
      const uint32_t nameLen = ReadEncInt(chunk.data(), end, pos);
      // Without a usable name length the start of the next entry is unknown, so the rest of the
      // chunk is given up. pos never exceeds end, which keeps end - pos from wrapping.
      if (nameLen == 0 || nameLen > kMaxNameLength || nameLen > end - pos) break;
      TCHMDirItem item;
      item.Name = UTF8ToString(std::string_view(reinterpret_cast<const char*>(chunk.data() + pos),
                                                nameLen));
      pos += nameLen;
      item.Section = ReadEncInt(chunk.data(), end, pos);
      item.Offset = ReadEncInt(chunk.data(), end, pos);
      item.Length = ReadEncInt(chunk.data(), end, pos);
      DirItems.push_back(std::move(item));
    }
  }
  return true;
}

// Section 0 has to be in Sections before the others are examined, since their control data and
// reset tables are extracted through that list. Each section is added only after its own tables
// were read, so a table claiming to lie in the section it describes is refused by the index test
// in ExtractToStream. Missing tables do not fail the open; they leave values that ExtractToStream
// rejects.
bool TCHMUnpacker::LoadSections() {
  const int nameList = SearchDirItem(kNameList);
  if (nameList < 0) return false;
  const TCHMDirItem nl = DirItems[size_t(nameList)];
  // The name list lies in section 0: u16 length in words, u16 count, then per name u16 length L
  // and L + 1 UTF-16 characters.
  const UInt64 at = Section0Offest + nl.Offset;
  uint8_t head[4];
  if (!ReadAt(at, head, sizeof head)) return false;
  const Cardinal count = GetLE16(head + 2);
  if (count > kMaxSections) return false;
  if (count == 0) return true;
  // The list ends with its entry or with the file, whichever comes first. The minimum of 4 covers
  // the head already read.
  const UInt64 listEnd = std::min<UInt64>(FFileSize, at + std::max<UInt64>(nl.Length, 4));
  UInt64 pos = at + 4;
  std::vector<String> names;
  for (Cardinal i = 0; i < count; ++i) {
    uint8_t l[2];
    if (pos + 2 > listEnd || !ReadAt(pos, l, 2)) return false;
    pos += 2;
    // The stored length leaves out one character: a length of 3 stands for (3 + 1) * 2 = 8 bytes.
    const UInt64 bytes = (UInt64(GetLE16(l)) + 1) * 2;
    if (pos + bytes > listEnd) return false;
    TBytes raw(static_cast<size_t>(bytes));
    if (!ReadAt(pos, raw.data(), raw.size())) return false;
    pos += bytes;
    String name;
    for (size_t k = 0; k + 1 < raw.size(); k += 2) name.push_back(char16_t(GetLE16(&raw[k])));
    names.push_back(Trim(name));
  }

  for (Cardinal n = 0; n < count; ++n) {
    TCHMSection sec;
    sec.Name = names[n];
    if (n == 0) {
      sec.Offset = Section0Offest;
      sec.Compressed = false;
      sec.CmpType = u"Not compressed";
      Sections.push_back(std::move(sec));
      continue;
    }
    sec.Compressed = true;
    // This mark differs from "LZXC", so a section without readable control data is never decoded.
    sec.CmpType.assign(1, u'?');
    String base = kStorage;
    base.append(sec.Name);
    auto entry = [&](const char16_t* tail) {
      String name = base;
      name.append(tail);
      return SearchDirItem(name);
    };
    const int content = entry(u"/Content");
    sec.Offset = content >= 0 ? Section0Offest + DirItems[size_t(content)].Offset : 0;
    TBytes data;
    const int control = entry(u"/ControlData");
    // Bytes 4 to 7 hold the compression type and bytes 16 to 19 the window code, hence the minimum
    // of 20. Each doubling of the code adds one window bit: 1 gives 15, 4 gives 17, 64 gives 21.
    if (control >= 0 && ExtractToBytes(DirItems[size_t(control)], data, kMaxTableEntry) && data.size() >= 20) {
      sec.CmpType.clear();
      for (int k = 4; k < 8; ++k) sec.CmpType.push_back(char16_t(data[size_t(k)]));
      switch (GetLE32(&data[16])) {
        case 1: sec.WindowSize = 15; break;
        case 2: sec.WindowSize = 16; break;
        case 4: sec.WindowSize = 17; break;
        case 8: sec.WindowSize = 18; break;
        case 16: sec.WindowSize = 19; break;
        case 32: sec.WindowSize = 20; break;
        case 64: sec.WindowSize = 21; break;
        default: sec.WindowSize = -1; break;
      }
    }
    const int reset = entry(kResetTable);
    if (reset >= 0 && ExtractToBytes(DirItems[size_t(reset)], data, kMaxTableEntry) && data.size() >= 32) {
      // 64-bit lengths; what does not fit the caps leaves the section without data.
      const UInt64 uc = GetLE64(&data[16]), cl = GetLE64(&data[24]);
      // LZX cannot expand beyond about 1028 to 1 (a 257-byte match in two bits).
      if (uc <= kMaxSectionSize && cl <= kMaxSectionSize && uc <= cl * 1100 + 65536) {
        // The casts lose nothing, as both values are at most 256 MiB. The ratio test keeps a tiny
        // section from claiming a huge cache: 1000 compressed bytes may announce at most 1000 *
        // 1100 + 65536 = 1165536 decoded ones.
        sec.UcLength = Cardinal(uc);
        sec.CLength = Cardinal(cl);
      }
    }
    Sections.push_back(std::move(sec));
  }
  return true;
}

// Linear search that normalises both names for every comparison; of duplicate names the first in
// directory order wins.
int TCHMUnpacker::SearchDirItem(const String& AItemName) const {
  const String want = Normalized(AItemName);
  for (size_t i = 0; i < DirItems.size(); ++i)
    if (Normalized(DirItems[i].Name) == want) return int(i);
  return -1;
}

// Decoded is set before anything can fail, so a damaged section is tried once and not again for
// each entry. The caller goes by CacheValid and not by the result: if 65536 of 100000 bytes
// decode, an entry at 60000 with 5000 bytes is still served, while one at 65000 with 1000 bytes is
// refused.
bool TCHMUnpacker::DecodeSection(TCHMSection& sec) {
  sec.Decoded = true;
  sec.CacheValid = 0;
  if (sec.Offset > FFileSize || sec.CLength > FFileSize - sec.Offset) return false;
  ++FSectionDecodes;
  TBytes input(sec.CLength);
  if (!ReadAt(sec.Offset, input.data(), input.size())) return false;
  sec.Cache.assign(sec.UcLength, 0);
  if (InitLZXDecoder(sec.WindowSize) != LZX_OK) {
    sec.Cache.clear();
    return false;
  }
  size_t produced = 0;
  DecodeLZXSection(input.data(), sec.Cache.data(), input.size(), sec.Cache.size(), &produced);
  sec.CacheValid = produced;
  return true;
}

// The target may already hold earlier blocks when a later read fails, so false does not mean that
// nothing was written.
bool TCHMUnpacker::ExtractToStream(TStream& Stream, const TCHMDirItem& Item) {
  if (Item.Section >= Sections.size()) return false;
  TCHMSection& sec = Sections[Item.Section];
  if (!sec.Compressed) {
    const UInt64 from = sec.Offset + Item.Offset;
    if (from > FFileSize || Item.Length > FFileSize - from) return false;
    // An entry of length 0 gets an empty buffer, skips the loop and succeeds.
    TBytes buf(std::min<size_t>(kCopyBlock, Item.Length));
    UInt64 done = 0;
    while (done < Item.Length) {
      const size_t n = size_t(std::min<UInt64>(buf.size(), Item.Length - done));
      if (!ReadAt(from + done, buf.data(), n)) return false;
      Stream.WriteBuffer(buf.data(), Int64(n));
      done += n;
    }
    return true;
  }
  // Tested before decoding, so a section without usable tables costs no allocation and does not
  // count as a decode.
  if (sec.CmpType != u"LZXC" || sec.WindowSize < 0 || sec.UcLength == 0 || sec.CLength == 0)
    return false;
  if (!sec.Decoded) DecodeSection(sec);
  // Only bytes that decoded correctly are handed out.
  if (UInt64(Item.Offset) + Item.Length > sec.CacheValid) return false;
  if (Item.Length) Stream.WriteBuffer(sec.Cache.data() + Item.Offset, Int64(Item.Length));
  return true;
}

// The length is checked before extraction, which bounds the memory used. Clearing out first
// matters to LoadSections, which reuses one buffer for both tables and must not see the first in
// place of the second.
bool TCHMUnpacker::ExtractToBytes(const TCHMDirItem& Item, TBytes& out, size_t maxLength) {
  out.clear();
  if (Item.Length > maxLength) return false;
  TMemoryStream ms;
  if (!ExtractToStream(ms, Item)) return false;
  out = ms.TakeBytes();
  return true;
}
