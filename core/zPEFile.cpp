/*
 * Parses PE images and answers questions about their headers, sections, resources, Authenticode
 * ranges and version data. A Load function clears the object, sets a buffer view or a source and
 * runs Parse, which sets loaded_ as its last step; address translation and the resource functions
 * refuse to work without it. File content is reached through Bytes, which gives a pointer into the
 * view or into a cached segment, or null when the range cannot be had, and the readers built on it
 * turn null into false. The version functions at the end work on resource bytes already extracted
 * and need no TPEFile.
 */
#include "core/zPEFile.h"

#include <algorithm>
#include <cstring>

#include "rtl/Classes.h"

namespace {

// Source reads are widened to blocks of this size, so that the many small reads of neighbouring
// headers share one segment.
constexpr uint64_t kSegmentGrain = 64 * 1024;
constexpr uint64_t kMaxSingleRead = 64ull * 1024 * 1024;  // one request from a source
constexpr uint64_t kMaxCached = 256ull * 1024 * 1024;     // all requests from a source together
constexpr unsigned kMaxResourceEntries = 65535;           // per directory (two 16-bit counts)
constexpr uint64_t kMaxResourceVisits = 1000000;          // entries one walk of the tree visits
constexpr uint64_t kMaxNameBytes = 16 * 1024 * 1024;      // names one walk of the tree reads

// A valid address for empty ranges, so that a null pointer from Bytes can always mean failure.
const uint8_t kEmpty[1] = {0};

// Folds a to z only, independent of the locale; other letters have to match exactly.
char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameTextAscii(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

// Needs 40 readable bytes at p. The fields at offsets 24 to 35, about relocations and line
// numbers, are not kept.
TPESectionInfo DecodePESectionHeader(const uint8_t* p) {
  TPESectionInfo s;
  // A name that uses all 8 bytes has no terminator, so the length is limited here instead of
  // trusting a zero to follow.
  size_t n = 0;
  while (n < 8 && p[n]) ++n;
  s.Name.assign(reinterpret_cast<const char*>(p), n);
  s.VirtualSize = GetLE32(p + 8);
  s.VirtualAddress = GetLE32(p + 12);
  s.SizeOfRawData = GetLE32(p + 16);
  s.PointerToRawData = GetLE32(p + 20);
  s.Characteristics = GetLE32(p + 36);
  return s;
}

// A name and an id never match, not even the name "1" and the id 1.
bool TPEResourceName::Matches(const TPEResourceName& other) const {
  if (IsName != other.IsName) return false;
  return IsName ? SameTextAscii(Name, other.Name) : Id == other.Id;
}

TPEFile::TPEFile() = default;
TPEFile::~TPEFile() = default;

// Leaves lastError_ alone, which is why the Load functions clear it themselves. Dropping the
// segments invalidates pointers that Bytes gave out.
void TPEFile::Clear() {
  view_ = nullptr;
  source_.reset();
  segments_.clear();
  cached_ = 0;
  loaded_ = false;
  fileSize_ = 0;
  peOffset_ = 0;
  machine_ = numberOfSections_ = sizeOfOptionalHeader_ = characteristics_ = 0;
  timeDateStamp_ = 0;
  magic_ = subsystem_ = dllCharacteristics_ = 0;
  entryPoint_ = sectionAlignment_ = fileAlignment_ = sizeOfImage_ = 0;
  sizeOfHeaders_ = checkSum_ = numberOfRvaAndSizes_ = 0;
  imageBase_ = 0;
  for (auto& d : dirs_) d = TPEDataDirectory();
  sections_.clear();
}

// Clears the object so that a failed parse leaves no half-filled headers behind, then stores the
// message. The constant false result lets callers write the failure as one return statement.
bool TPEFile::Fail(const char16_t* why) {
  String keep = why;
  Clear();
  lastError_ = keep;
  return false;
}

// The data is not copied, so the caller must keep the buffer alive as long as the object is used.
// Null data becomes an empty file, which Parse rejects as too small.
bool TPEFile::LoadFromBuffer(const uint8_t* data, size_t size) {
  Clear();
  lastError_.clear();
  view_ = data ? data : kEmpty;
  fileSize_ = data ? size : 0;
  return Parse();
}

bool TPEFile::LoadFromSource(std::unique_ptr<TPEDataSource> source) {
  Clear();
  lastError_.clear();
  if (!source) return Fail(u"no data");
  // Asked before the move, after which source is null.
  fileSize_ = source->Size();
  source_ = std::move(source);
  return Parse();
}

namespace {

// A stream read at positions; owns the stream when it was given one to own.
class TStreamSource : public TPEDataSource {
 public:
  TStreamSource(TStream& s, std::unique_ptr<TStream> owned) : stream_(s), owned_(std::move(owned)) {
    // A stream that cannot tell its size, or gives a negative one, counts as empty, and Parse then
    // reports a file that is too small.
    try {
      size_ = uint64_t(std::max<Int64>(0, stream_.Size()));
    } catch (const std::exception&) {
      size_ = 0;
    }
  }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t count) override {
    try {
      if (stream_.Seek(Int64(offset), soBeginning) != Int64(offset)) return false;
      size_t done = 0;
      // One Read may deliver fewer bytes than asked for, so the loop continues until all have
      // arrived. An early end is a failure, never a partial success.
      while (done < count) {
        const Int64 n = stream_.Read(dst + done, Int64(count - done));
        if (n <= 0) return false;
        done += size_t(n);
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  TStream& stream_;
  // Null when the caller keeps the stream; otherwise it only holds the object that stream_ refers
  // to.
  std::unique_ptr<TStream> owned_;
  uint64_t size_ = 0;
};

}  // namespace

// The stream is borrowed and read on demand, also after this call, so it must outlive the loaded
// state. Reads move its position.
bool TPEFile::LoadFromStream(TStream& stream) {
  return LoadFromSource(std::make_unique<TStreamSource>(stream, nullptr));
}

bool TPEFile::LoadFromFile(const String& fileName) {
  std::unique_ptr<TStream> fs;
  try {
    fs = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
  } catch (const std::exception&) {
    // A failed open also empties the object, so that the previously loaded file does not seem to
    // be still there.
    Clear();
    lastError_ = u"PE file: cannot open " + fileName;
    return false;
  }
  // Moving the unique_ptr does not move the stream object, so this reference stays good inside the
  // new source.
  TStream& ref = *fs;
  return LoadFromSource(std::make_unique<TStreamSource>(ref, std::move(fs)));
}

// Callers rely on a returned pointer staying good while later calls add segments: Resources, for
// example, keeps an entry pointer while it reads a name.
const uint8_t* TPEFile::Bytes(uint64_t offset, size_t count) const {
  // Written with a subtraction because offset + count could wrap for a huge offset; the first test
  // keeps the subtraction from wrapping.
  if (offset > fileSize_ || count > fileSize_ - offset) return nullptr;
  if (count == 0) return kEmpty;
  if (view_) return view_ + offset;
  if (!source_) return nullptr;
  const uint64_t end = offset + count;
  // A segment serves a request only when it holds all of it. A range that lies across two segments
  // is read again as one new segment, so that the result is contiguous.
  for (const Segment& s : segments_)
    if (offset >= s.offset && end <= s.offset + s.bytes.size())
      return s.bytes.data() + (offset - s.offset);
  if (count > kMaxSingleRead) return nullptr;
  // For offset 70000 and count 100 the block runs from 65536 to 131072, or to the end of the file
  // if that comes first.
  uint64_t from = offset / kSegmentGrain * kSegmentGrain;
  uint64_t to = std::min(fileSize_, (end + kSegmentGrain - 1) / kSegmentGrain * kSegmentGrain);
  // Segments are kept until Clear, so this limits the memory of one loaded file. Beyond it new
  // ranges fail like ranges outside the file, while cached ones still work.
  if (cached_ + (to - from) > kMaxCached) return nullptr;
  Segment seg{from, TBytes(size_t(to - from))};
  // The segment is stored only after the read succeeded, so a failed read leaves the cache as it
  // was and can be repeated.
  if (!source_->ReadAt(from, seg.bytes.data(), seg.bytes.size())) return nullptr;
  cached_ += seg.bytes.size();
  segments_.push_back(std::move(seg));
  return segments_.back().bytes.data() + (offset - from);
}

// On failure out keeps its old content.
bool TPEFile::ReadBytes(uint64_t offset, size_t count, TBytes& out) const {
  const uint8_t* p = Bytes(offset, count);
  if (!p) return false;
  out.assign(p, p + count);
  return true;
}

bool TPEFile::Read16(uint64_t offset, uint16_t& v) const {
  const uint8_t* p = Bytes(offset, 2);
  if (!p) return false;
  v = GetLE16(p);
  return true;
}

bool TPEFile::Read32(uint64_t offset, uint32_t& v) const {
  const uint8_t* p = Bytes(offset, 4);
  if (!p) return false;
  v = GetLE32(p);
  return true;
}

bool TPEFile::Read64(uint64_t offset, uint64_t& v) const {
  const uint8_t* p = Bytes(offset, 8);
  if (!p) return false;
  v = GetLE64(p);
  return true;
}

bool TPEFile::Parse() {
  // This minimum also puts the four bytes at offset 60 inside the file. Should that read still
  // fail, lfanew stays 0, where the MZ signature stands, and the PE signature test fails.
  if (fileSize_ < 64) return Fail(u"PE file: too small for a DOS header");
  uint16_t mz = 0;
  if (!Read16(0, mz) || mz != IMAGE_DOS_SIGNATURE) return Fail(u"PE file: no MZ signature");
  uint32_t lfanew = 0, sig = 0;
  Read32(60, lfanew);
  if (!Read32(lfanew, sig) || sig != IMAGE_NT_SIGNATURE) return Fail(u"PE file: no PE signature");
  // Widened to 64 bits, since lfanew comes from the file and adding 4 could wrap in 32 bits.
  const uint8_t* fh = Bytes(uint64_t(lfanew) + 4, PE_FILE_HEADER_SIZE);
  if (!fh) return Fail(u"PE file: file header outside the file");
  peOffset_ = lfanew;
  machine_ = GetLE16(fh);
  numberOfSections_ = GetLE16(fh + 2);
  timeDateStamp_ = GetLE32(fh + 4);
  sizeOfOptionalHeader_ = GetLE16(fh + 16);
  characteristics_ = GetLE16(fh + 18);

  const uint64_t oh = OptionalHeaderOffset();
  uint16_t magic = 0;
  if (!Read16(oh, magic)) return Fail(u"PE file: optional header outside the file");
  size_t fixed;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    fixed = PE_OPTIONAL32_FIXED_SIZE;
  else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    fixed = PE_OPTIONAL64_FIXED_SIZE;
  else
    return Fail(u"PE file: unknown optional header");
  // Also keeps the subtraction that computes room below from wrapping.
  if (sizeOfOptionalHeader_ < fixed) return Fail(u"PE file: optional header too small");
  const uint8_t* p = Bytes(oh, fixed);
  if (!p) return Fail(u"PE file: optional header outside the file");
  // Stored before Is64 is asked, which takes no argument and can only go by the object's state.
  magic_ = magic;
  entryPoint_ = GetLE32(p + 16);
  // The 64-bit layout has an 8-byte image base at 24 and wider stack and heap sizes, which move
  // the directory count from 92 to 108. The fields at 32 to 70 read below lie at the same offsets
  // in both layouts.
  if (Is64()) {
    imageBase_ = GetLE64(p + 24);
    numberOfRvaAndSizes_ = GetLE32(p + 108);
  } else {
    imageBase_ = GetLE32(p + 28);
    numberOfRvaAndSizes_ = GetLE32(p + 92);
  }
  sectionAlignment_ = GetLE32(p + 32);
  fileAlignment_ = GetLE32(p + 36);
  sizeOfImage_ = GetLE32(p + 56);
  sizeOfHeaders_ = GetLE32(p + 60);
  checkSum_ = GetLE32(p + 64);
  subsystem_ = GetLE16(p + 68);
  dllCharacteristics_ = GetLE16(p + 70);

  // The number of whole 8-byte directories that fit into the declared header: with 224 bytes and a
  // fixed part of 96, 128 / 8 = 16. The smallest of the three limits wins, so no directory is read
  // from the section table.
  const unsigned room = unsigned((sizeOfOptionalHeader_ - fixed) / 8);
  const unsigned ndirs =
      std::min<unsigned>({numberOfRvaAndSizes_, IMAGE_NUMBEROF_DIRECTORY_ENTRIES, room});
  for (unsigned i = 0; i < ndirs; ++i) {
    const uint8_t* d = Bytes(oh + fixed + 8 * i, 8);
    if (!d) break;  // directories cut off by the end of the file count as absent
    dirs_[i].VirtualAddress = GetLE32(d);
    dirs_[i].Size = GetLE32(d + 4);
  }

  const uint64_t st = SectionTableOffset();
  // The whole table must be present, unlike the directories. At most 65535 headers of 40 bytes are
  // asked for, about 2.6 MB; a count of zero gives kEmpty and an empty list.
  const uint8_t* t = Bytes(st, size_t(numberOfSections_) * PE_SECTION_HEADER_SIZE);
  if (!t) return Fail(u"PE file: section table outside the file");
  sections_.reserve(numberOfSections_);
  for (unsigned i = 0; i < numberOfSections_; ++i)
    sections_.push_back(DecodePESectionHeader(t + PE_SECTION_HEADER_SIZE * i));
  // Set last, so that the functions that test it never see a partly parsed file.
  loaded_ = true;
  return true;
}

// Gives the file position of the directory entry itself, not of what it describes. Index 4 in a
// 32-bit image lies 96 + 32 = 128 bytes into the optional header, which must then have at least
// 136 bytes. The result 0 means absent; it cannot be a real position, since the DOS header is
// there.
uint64_t TPEFile::DataDirectoryEntryOffset(unsigned index) const {
  if (!loaded_ || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES) return 0;
  const size_t fixed = Is64() ? PE_OPTIONAL64_FIXED_SIZE : PE_OPTIONAL32_FIXED_SIZE;
  if (index >= numberOfRvaAndSizes_ || fixed + 8 * (index + 1) > sizeOfOptionalHeader_) return 0;
  return OptionalHeaderOffset() + fixed + 8 * index;
}

TPEDataDirectory TPEFile::DataDirectory(unsigned index) const {
  if (!loaded_ || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES) return {};
  return dirs_[index];
}

// The first match in table order wins if sections overlap. A section with VirtualSize 0 is
// measured by its raw size, and the sum is 64-bit so that a section near 4 GB does not wrap.
int TPEFile::SectionIndexByRVA(uint32_t rva) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    const TPESectionInfo& s = sections_[i];
    const uint64_t span = s.VirtualSize ? s.VirtualSize : s.SizeOfRawData;
    if (rva >= s.VirtualAddress && uint64_t(rva) < uint64_t(s.VirtualAddress) + span) return int(i);
  }
  return -1;
}

// With a section at address 0x1000 and 0x200 raw bytes at file offset 0x400, address 0x1010 gives
// 0x410, while 0x1200 fails even if the section is larger in memory. Only the first byte is
// checked; how much can be read from there is decided by Bytes.
bool TPEFile::RVAToOffset(uint32_t rva, uint64_t& offset) const {
  if (!loaded_) return false;
  const int i = SectionIndexByRVA(rva);
  if (i < 0) {
    // The headers are mapped at the start of the image as they lie in the file.
    if (rva < sizeOfHeaders_ && rva < fileSize_) {
      offset = rva;
      return true;
    }
    return false;
  }
  const TPESectionInfo& s = sections_[size_t(i)];
  const uint32_t delta = rva - s.VirtualAddress;
  if (delta >= s.SizeOfRawData) return false;  // zero-filled memory, no bytes in the file
  const uint64_t off = uint64_t(s.PointerToRawData) + delta;
  if (off >= fileSize_) return false;
  offset = off;
  return true;
}

uint64_t TPEFile::EndOfSectionData() const {
  // Only the header size is cut to the file. A section that claims data beyond the end of the file
  // makes the result larger than the file size.
  uint64_t end = std::min<uint64_t>(sizeOfHeaders_, fileSize_);
  for (const TPESectionInfo& s : sections_)
    if (s.SizeOfRawData) end = std::max(end, uint64_t(s.PointerToRawData) + s.SizeOfRawData);
  return end;
}

// Lists the file parts to hash, in hashing order. The checksum, the security directory entry and
// the certificate data are left out, because signing changes them. With the checksum at 216, the
// entry at 280 and 1024 header bytes, the header gives 0 to 216, then 60 bytes at 220 and 736
// bytes at 288. On failure the list is empty.
bool TPEFile::AuthenticodeRanges(std::vector<TPEFileRange>& out) const {
  out.clear();
  if (!loaded_) return false;
  const uint64_t cs = CheckSumOffset();
  const uint64_t se = DataDirectoryEntryOffset(IMAGE_DIRECTORY_ENTRY_SECURITY);
  const uint64_t headers = sizeOfHeaders_;
  // Guarantees that the unsigned lengths computed below do not wrap; the directory entry always
  // lies behind the checksum.
  if (headers > fileSize_ || cs + 4 > headers || (se && se + 8 > headers)) return false;
  out.push_back({0, cs});
  if (se) {
    out.push_back({cs + 4, se - (cs + 4)});
    out.push_back({se + 8, headers - (se + 8)});
  } else {
    out.push_back({cs + 4, headers - (cs + 4)});
  }
  std::vector<const TPESectionInfo*> order;
  for (const TPESectionInfo& s : sections_)
    if (s.SizeOfRawData) order.push_back(&s);
  // Sections are hashed by file position, not in table order; the stable sort keeps table order
  // for equal positions.
  std::stable_sort(order.begin(), order.end(),
                   [](const TPESectionInfo* a, const TPESectionInfo* b) {
                     return a->PointerToRawData < b->PointerToRawData;
                   });
  // Counts bytes, not a file position, and starts with the full header size although the skipped
  // fields are part of it.
  uint64_t hashed = headers;
  for (const TPESectionInfo* s : order) {
    if (uint64_t(s->PointerToRawData) + s->SizeOfRawData > fileSize_) {
      out.clear();
      return false;
    }
    out.push_back({s->PointerToRawData, s->SizeOfRawData});
    hashed += s->SizeOfRawData;
  }
  const TPEDataDirectory cert = dirs_[IMAGE_DIRECTORY_ENTRY_SECURITY];
  uint64_t certSize = 0;
  // For this directory VirtualAddress is a file offset, not an address in the image, so it is
  // compared with the file size without translation.
  if (se && cert.VirtualAddress && cert.Size) {
    if (uint64_t(cert.VirtualAddress) + cert.Size > fileSize_) {
      out.clear();
      return false;
    }
    certSize = cert.Size;
  }
  // Data behind the sections is hashed up to the certificates: with 5000 bytes in the file, 4096
  // counted and 512 of certificates, the range is 392 bytes at 4096. Comparing by addition avoids
  // a negative difference.
  if (fileSize_ > hashed + certSize) out.push_back({hashed, fileSize_ - certSize - hashed});
  return true;
}

const uint8_t* TPEFile::BytesAtRVA(uint32_t rva, size_t count) const {
  uint64_t off;
  if (!RVAToOffset(rva, off)) return nullptr;
  return Bytes(off, count);
}

bool TPEFile::ReadAnsiZAtRVA(uint32_t rva, size_t maxLen, AnsiString& out) const {
  uint64_t off;
  if (!RVAToOffset(rva, off)) return false;
  // One byte more than maxLen leaves room for the terminator: with maxLen 10 a text of 10
  // characters is accepted and one of 11 fails. A text that is too long is refused, not cut.
  const uint64_t avail = std::min<uint64_t>(fileSize_ - off, uint64_t(maxLen) + 1);
  const uint8_t* p = Bytes(off, size_t(avail));
  if (!p) return false;
  const void* z = std::memchr(p, 0, size_t(avail));
  if (!z) return false;
  out.assign(reinterpret_cast<const char*>(p), size_t(static_cast<const uint8_t*>(z) - p));
  return true;
}

// ---- resources ----

bool TPEFile::ResourceRoot(uint64_t& rootOffset, uint64_t& limit) const {
  if (!loaded_) return false;
  const TPEDataDirectory d = dirs_[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  if (d.VirtualAddress == 0 || d.Size == 0) return false;
  if (!RVAToOffset(d.VirtualAddress, rootOffset)) return false;
  // The tree lies within the raw data of the section that holds it (or the headers).
  const int i = SectionIndexByRVA(d.VirtualAddress);
  // Stays the limit when the tree lies in the headers, where no section bounds it.
  uint64_t end = fileSize_;
  if (i >= 0) {
    const TPESectionInfo& s = sections_[size_t(i)];
    end = std::min(end, uint64_t(s.PointerToRawData) + s.SizeOfRawData);
  }
  limit = end;
  // The root must at least have room for its 16-byte directory header.
  return rootOffset + 16 <= limit;
}

// Tells only that a root directory fits, not that it has entries.
bool TPEFile::HasResources() const {
  uint64_t root, limit;
  return ResourceRoot(root, limit);
}

// A clear high bit makes the low 16 bits an id. Otherwise the remaining 31 bits are an offset from
// the root, not from the current directory, to a 16-bit character count and that many UTF-16
// characters: a count of 3 takes 2 + 6 = 8 bytes. The text has no terminator.
bool TPEFile::ReadResName(uint64_t root, uint64_t limit, uint32_t field,
                          TPEResourceName& out) const {
  if (!(field & 0x80000000u)) {
    out = TPEResourceName(uint16_t(field));
    return true;
  }
  const uint64_t at = root + (field & 0x7FFFFFFFu);
  uint16_t len = 0;
  if (at + 2 > limit || !Read16(at, len)) return false;
  if (at + 2 + 2ull * len > limit) return false;
  const uint8_t* p = Bytes(at + 2, 2ull * len);
  if (!p) return false;
  String name(len, u'\0');
  for (size_t k = 0; k < len; ++k) name[k] = char16_t(GetLE16(p + 2 * k));
  out = TPEResourceName(std::move(name));
  return true;
}

namespace {

// One directory of the resource tree: its entries, as far as they lie within the limit.
struct ResDir {
  uint64_t entries = 0;
  unsigned count = 0;
};

}  // namespace

static bool OpenResDir(const TPEFile& f, uint64_t at, uint64_t limit, ResDir& dir) {
  if (at + 16 > limit) return false;
  const uint8_t* h = f.Bytes(at, 16);
  if (!h) return false;
  // Named entries are counted at offset 12 and id entries at 14, and both lie in one array. The
  // sum is cut to what fits: a directory that claims 100 entries with 80 bytes left gets 10.
  uint64_t n = uint64_t(GetLE16(h + 12)) + GetLE16(h + 14);
  n = std::min<uint64_t>({n, kMaxResourceEntries, (limit - at - 16) / 8});
  dir.entries = at + 16;
  dir.count = unsigned(n);
  return true;
}

// Descends three levels, type, name and language, using pick at each one and opening the
// subdirectory it found. A null name lets preferId choose. The result out is written only after
// the leaf was read, so a failed search leaves it unchanged.
bool TPEFile::Find(const TPEResourceName& type, const TPEResourceName* name, int preferId,
                   int language, TPEResource& out) const {
  uint64_t root, limit;
  if (!ResourceRoot(root, limit)) return false;
  // Finds the subdirectory (level < 2) or leaf entry at dir matching want (null: preferId, else
  // the first usable entry).
  auto pick = [&](const ResDir& dir, bool wantDir, const TPEResourceName* want, int prefer,
                  TPEResourceName& gotName, uint32_t& gotTarget) -> bool {
    bool found = false;
    for (unsigned i = 0; i < dir.count; ++i) {
      const uint8_t* e = Bytes(dir.entries + 8ull * i, 8);
      if (!e) return false;
      const uint32_t nameField = GetLE32(e), target = GetLE32(e + 4);
      // The high bit of the target marks a subdirectory; entries of the wrong kind for this level
      // are passed over.
      if (bool(target & 0x80000000u) != wantDir) continue;
      const bool named = (nameField & 0x80000000u) != 0;
      TPEResourceName n;
      if (want) {
        // Compare before reading: only a name of the same length is read.
        if (want->IsName != named) continue;
        if (!named) {
          if (uint16_t(nameField) != want->Id) continue;
          n = TPEResourceName(uint16_t(nameField));
        } else {
          uint16_t len = 0;
          if (!Read16(root + (nameField & 0x7FFFFFFFu), len) || len != want->Name.size()) continue;
          if (!ReadResName(root, limit, nameField, n) || !want->Matches(n)) continue;
        }
      } else if (prefer >= 0 && !(!named && uint16_t(nameField) == prefer)) {
        // With preferred id 1 and the entries 5, 7 and 1, entry 5 is remembered but 1 is returned;
        // without the 1 the answer is 5.
        if (!found && ReadResName(root, limit, nameField, n)) {
          // remember the first one, keep looking for the preferred id
          gotName = n;
          gotTarget = target;
          found = true;
        }
        continue;
      } else if (!ReadResName(root, limit, nameField, n)) {
        continue;
      }
      gotName = n;
      gotTarget = target;
      return true;
    }
    return found;
  };

  ResDir dir;
  if (!OpenResDir(*this, root, limit, dir)) return false;
  TPEResourceName typeName, resName, langName;
  uint32_t target = 0;
  if (!pick(dir, true, &type, -1, typeName, target)) return false;
  if (!OpenResDir(*this, root + (target & 0x7FFFFFFFu), limit, dir)) return false;
  if (!pick(dir, true, name, preferId, resName, target)) return false;
  if (!OpenResDir(*this, root + (target & 0x7FFFFFFFu), limit, dir)) return false;
  // The 0 for a negative language is never compared, since pick then gets null and takes the first
  // usable leaf.
  TPEResourceName lang(uint16_t(language < 0 ? 0 : language));
  if (!pick(dir, false, language < 0 ? nullptr : &lang, -1, langName, target)) return false;
  // The target has no high bit here, as pick was asked for a leaf, so it needs no mask.
  const uint8_t* leaf = (root + target + 16 <= limit) ? Bytes(root + target, 16) : nullptr;
  if (!leaf) return false;
  out.Type = typeName;
  out.Name = resName;
  out.Language = langName.Id;
  // An address in the image, unlike the offsets in the tree, which count from the root.
  out.DataRVA = GetLE32(leaf);
  out.Size = GetLE32(leaf + 4);
  out.CodePage = GetLE32(leaf + 8);
  return true;
}

bool TPEFile::FindResource(const TPEResourceName& type, const TPEResourceName& name, int language,
                           TPEResource& out) const {
  return Find(type, &name, -1, language, out);
}

bool TPEFile::FindVersionResource(TPEResource& out) const {
  // The version functions ask for id 1 (VS_VERSION_INFO); any other name is taken when 1 is absent.
  return Find(TPEResourceName(RT_VERSION), nullptr, 1, -1, out);
}

// Walks all three levels and skips an unusable entry without giving up its siblings. A limit that
// is reached ends the walk, and what was found so far is returned.
std::vector<TPEResource> TPEFile::Resources(size_t maxCount) const {
  std::vector<TPEResource> out;
  uint64_t root, limit;
  if (!ResourceRoot(root, limit)) return out;
  ResDir types;
  if (!OpenResDir(*this, root, limit, types)) return out;
  // Directories may share subdirectories: the walk counts every entry it visits, so that a small
  // crafted tree cannot make it run for long.
  uint64_t visits = 0;
  uint64_t nameBytes = 0;
  // Calling this counts a visit, so each loop tests its own bound first and calls it once per
  // entry.
  auto more = [&] {
    return out.size() < maxCount && ++visits <= kMaxResourceVisits && nameBytes <= kMaxNameBytes;
  };
  auto readName = [&](uint32_t field, TPEResourceName& n) {
    if (!ReadResName(root, limit, field, n)) return false;
    nameBytes += 2 * n.Name.size();
    return true;
  };
  for (unsigned a = 0; a < types.count && more(); ++a) {
    const uint8_t* e = Bytes(types.entries + 8ull * a, 8);
    // Shared by everything below this type: the name and language loops overwrite their own
    // fields, and each leaf stores a copy.
    TPEResource r;
    if (!e || !(GetLE32(e + 4) & 0x80000000u) || !readName(GetLE32(e), r.Type)) continue;
    ResDir names;
    if (!OpenResDir(*this, root + (GetLE32(e + 4) & 0x7FFFFFFFu), limit, names)) continue;
    for (unsigned b = 0; b < names.count && more(); ++b) {
      const uint8_t* n = Bytes(names.entries + 8ull * b, 8);
      if (!n || !(GetLE32(n + 4) & 0x80000000u) || !readName(GetLE32(n), r.Name)) continue;
      ResDir langs;
      if (!OpenResDir(*this, root + (GetLE32(n + 4) & 0x7FFFFFFFu), limit, langs)) continue;
      for (unsigned c = 0; c < langs.count && more(); ++c) {
        const uint8_t* l = Bytes(langs.entries + 8ull * c, 8);
        if (!l || (GetLE32(l + 4) & 0x80000000u)) continue;
        const uint64_t leafAt = root + GetLE32(l + 4);
        const uint8_t* leaf = leafAt + 16 <= limit ? Bytes(leafAt, 16) : nullptr;
        if (!leaf) continue;
        r.Language = uint16_t(GetLE32(l));
        r.DataRVA = GetLE32(leaf);
        r.Size = GetLE32(leaf + 4);
        r.CodePage = GetLE32(leaf + 8);
        out.push_back(r);
      }
    }
  }
  return out;
}

// The whole declared size must lie in the file; a cut-off resource gives false, not a shorter
// result.
bool TPEFile::ResourceBytes(const TPEResource& res, TBytes& out) const {
  uint64_t off;
  if (!RVAToOffset(res.DataRVA, off)) return false;
  return ReadBytes(off, res.Size, out);
}

bool TPEFile::LoadStringResource(uint32_t id, int language, String& out) const {
  out.clear();
  // Strings are stored in blocks of 16 and the blocks are numbered from 1: id 100 is in block 100
  // / 16 + 1 = 7, at position 100 % 16 = 4.
  const uint32_t block = id / 16 + 1;
  if (block > 0xFFFF) return false;
  TPEResource res;
  const TPEResourceName type{RT_STRING}, name{uint16_t(block)};
  // A requested language is tried first, then any language; a negative one goes straight to the
  // second search.
  if (!(language >= 0 && FindResource(type, name, language, res)) &&
      !FindResource(type, name, -1, res))
    return false;
  TBytes data;
  if (!ResourceBytes(res, data)) return false;
  size_t pos = 0;
  // The block has no index, so the strings before the wanted one are stepped over by their
  // lengths. An unused slot still takes its 2-byte length of zero.
  for (uint32_t k = 0; k <= id % 16; ++k) {
    if (pos + 2 > data.size()) return false;
    const size_t len = GetLE16(&data[pos]);
    pos += 2;
    if (pos + 2 * len > data.size()) return false;
    if (k == id % 16) {
      out.resize(len);
      for (size_t c = 0; c < len; ++c) out[c] = char16_t(GetLE16(&data[pos + 2 * c]));
    }
    pos += 2 * len;
  }
  // An empty slot cannot be told from a string that does not exist, so both give false.
  return !out.empty();
}

// ---- version resource ----

namespace {

// A block of the version resource: wLength, wValueLength, wType, key, value, children.
struct VerBlock {
  size_t start = 0, end = 0;  // end: start + wLength, cut to the parent's end
  String key;
  size_t value = 0, valueBytes = 0;
  size_t children = 0;
  uint16_t type = 0;
};

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. Positions count from the start of the
// resource, and so does the alignment.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Reads one block header and works out where its value and children lie, each cut to the block's
// end. With the 15-character key VS_VERSION_INFO at 0, the terminator is at 6 + 30 = 36, the value
// at 40 and, after a value of 52 bytes, the children at 92.
bool ReadVerBlock(const TBytes& r, size_t at, size_t parentEnd, VerBlock& b) {
  if (at + 6 > parentEnd) return false;
  const size_t len = GetLE16(&r[at]);
  // A length below the header size is refused; accepted blocks therefore always end behind their
  // start, which keeps the search over siblings moving forward.
  if (len < 6) return false;
  b.start = at;
  b.end = std::min(parentEnd, at + len);
  const size_t valueLength = GetLE16(&r[at + 2]);
  b.type = GetLE16(&r[at + 4]);
  b.key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > b.end) return false;  // the key has no terminator within the block
    const char16_t c = char16_t(GetLE16(&r[p]));
    if (!c) break;
    b.key += c;
  }
  b.value = std::min(Align4(p + 2), b.end);
  const size_t want = b.type == 1 ? 2 * valueLength : valueLength;  // text: characters
  b.valueBytes = std::min(want, b.end - b.value);
  b.children = std::min(Align4(b.value + b.valueBytes), b.end);
  return true;
}

// Follows a path such as \StringFileInfo\040904B0\FileVersion from the root block, one key per
// part and without regard to ASCII case. Repeated backslashes count as one, and an empty path or a
// single backslash gives the root itself.
bool FindVerBlock(const TBytes& r, const String& path, VerBlock& out) {
  VerBlock cur;
  if (!ReadVerBlock(r, 0, r.size(), cur)) return false;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    if (i >= path.size()) break;
    size_t j = path.find(u'\\', i);
    if (j == String::npos) j = path.size();
    const StringView part(path.data() + i, j - i);
    i = j;
    bool found = false;
    for (size_t at = cur.children; at + 6 <= cur.end;) {
      VerBlock child;
      // The next sibling is found through this child's length, so an unreadable child ends the
      // search at this level.
      if (!ReadVerBlock(r, at, cur.end, child)) break;
      if (SameTextAscii(child.key, part)) {
        cur = child;
        found = true;
        break;
      }
      at = Align4(child.end);
    }
    if (!found) return false;
  }
  out = cur;
  return true;
}

}  // namespace

// Copies the raw value bytes; the root path gives the fixed version record. The value is left
// unchanged when the path is not found.
bool VersionQueryValue(const TBytes& resource, const String& path, TBytes& value) {
  VerBlock b;
  if (!FindVerBlock(resource, path, b)) return false;
  value.assign(resource.begin() + b.value, resource.begin() + b.value + b.valueBytes);
  return true;
}

bool VersionQueryString(const TBytes& resource, const String& path, String& value) {
  value.clear();
  VerBlock b;
  if (!FindVerBlock(resource, path, b)) return false;
  // An existing block with an empty value is a success with empty text. Otherwise the stored
  // length is not used to cut the text.
  if (b.valueBytes == 0) return true;
  // The stored length is not always right (some tools count bytes, some leave the zero out):
  // the text runs to its first zero character or the end of the block.
  for (size_t p = b.value; p + 2 <= b.end; p += 2) {
    const char16_t c = char16_t(GetLE16(&resource[p]));
    if (!c) break;
    value += c;
  }
  return true;
}
