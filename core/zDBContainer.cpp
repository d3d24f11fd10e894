/*
 * Turns a scrambled, deflated database file into a header and readable records. Opening loads the
 * whole file, DescrambleDatabase sums and descrambles it in one pass, and only then is the body
 * inflated. TQVTDBFile inflates everything at once and moves a cursor over the result, whereas
 * TQVTDBStream keeps the descrambled file and inflates another block when a read runs dry. Helpers
 * beside them list, load and date files and build the error texts.
 */
#include "core/zDBContainer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zQVTKeys.h"
#include "core/zSharedFunctions.h"
#include "platform/WinFile.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

// The folder search of the machine; entries that are folders are left out.
void ListFiles(const String& folder, const String& mask, std::vector<String>& out) {
  String pattern = NormalizeDir(folder) + mask;
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(pattern.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return;
  do {
    if (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    out.push_back(String(fd.cFileName));
  } while (win::FindNextFileW(h, &fd));
  win::FindClose(h);
}

}  // namespace

// A decoded body larger than this is refused as damaged: no shipped database comes near it, and
// it keeps a damaged or hostile file from exhausting memory.
static constexpr size_t kMaxInflatedBody = size_t(1) << 30;

// The layout is packed and little-endian, so each field is taken from its own offset (the date
// sits at 3, unaligned) instead of copying a struct. Write must use the same offsets.
bool TQVTDBHeader::Read(const uint8_t* data, size_t size) {
  if (size < qvtkeys::kDBHeaderSize) return false;
  std::memcpy(Magic, data, 3);
  Date = GetLEDouble(data + 3);
  std::memcpy(MinVersion, data + 11, 6);
  RecCount = int32_t(GetLE32(data + 17));
  CheckSum = GetLE32(data + 21);
  Scramble = data[25];
  SecondCount = int32_t(GetLE32(data + 26));
  return true;
}

void TQVTDBHeader::Write(uint8_t* out) const {
  std::memcpy(out, Magic, 3);
  PutLEDouble(out + 3, Date);
  std::memcpy(out + 11, MinVersion, 6);
  PutLE32(out + 17, uint32_t(RecCount));
  PutLE32(out + 21, CheckSum);
  out[25] = Scramble;
  PutLE32(out + 26, uint32_t(SecondCount));
}

// Both six-byte reals are widened to double and compared as numbers; a file that asks for exactly
// the engine version is accepted.
bool DBVersionTooNew(const uint8_t* minVersion) {
  return Real48ToDouble(minVersion) > Real48ToDouble(qvtkeys::kEngineVersionReal48);
}

// Inflates raw deflate data, appending to out (which may already hold the header). The output
// grows as it comes: no zero-filled block ahead of it, no second copy of the body.
static bool InflateRaw(const uint8_t* src, size_t srcLen, TBytes& out) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits select raw deflate: no zlib header is expected and no trailing check
  // value is tested, which leaves integrity to the container's own checksum.
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  const size_t base = out.size();
  // A guess of three times the input, capped at 64 MB so that a large file does not claim too much
  // ahead; the vector still grows past it when needed.
  out.reserve(base + std::min(srcLen * 3, size_t(64) << 20) + 64);
  // The chunk inflate writes into; left unset (only what inflate filled is taken). A small body
  // gets a small one: a few times its size.
  constexpr size_t kMaxChunk = size_t(64) << 10;
  // For example, 1000 input bytes get a 4096-byte chunk, 10000 get 40000, and 16384 or more get
  // the full 65536.
  const size_t chunkSize =
      srcLen >= kMaxChunk / 4 ? kMaxChunk : std::max(srcLen * 4, size_t(4) << 10);
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkSize]);
  zs.next_in = const_cast<Bytef*>(src);
  size_t inLeft = srcLen;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Tested between chunks, so the output can pass the limit by less than one chunk. Leaving here
    // means the end of the stream was not seen, which makes the result false.
    if (out.size() - base >= kMaxInflatedBody) break;
    zs.next_out = chunk.get();
    zs.avail_out = uInt(chunkSize);
    // zlib counts its input in 32 bits, so a longer body is handed over in pieces of at most 1 GB.
    // inflate advances next_in itself; only the count is refilled.
    if (zs.avail_in == 0 && inLeft > 0) {
      uInt take = inLeft > (1u << 30) ? (1u << 30) : uInt(inLeft);
      zs.avail_in = take;
      inLeft -= take;
    }
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk.get(), chunk.get() + (chunkSize - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0) break;  // input ends early
  }
  inflateEnd(&zs);
  // Success means the deflate stream reached its own end mark; bytes left after that mark are
  // ignored.
  return rc == Z_STREAM_END;
}

// Checks the checksum of a whole file and descrambles its body in place (the header's checksum
// field set to zero); false when the checksum does not match or the row is out of range.
static bool DescrambleDatabase(TBytes& data, int row) {
  // The row indexes the key table below, so it is checked before anything is touched.
  if (row < 0 || row >= qvtkeys::kDBKeyRows) return false;
  TQVTDBHeader h;
  if (!h.Read(data.data(), data.size())) return false;
  uint32_t kept = h.CheckSum;
  // The sum is defined over a header whose checksum field is zero, so the field is cleared before
  // the header bytes are added. It stays zero in the decoded data.
  PutLE32(data.data() + 21, 0);
  uint32_t sum = 0;
  const uint8_t scramble = h.Scramble;
  uint8_t* p = data.data();
  const size_t n = data.size();
  auto one = [&](size_t i) {
    const uint32_t pos = uint32_t(i);
    // The sum takes the stored byte, so it must be added before the byte is overwritten. A stored
    // 2 at position 30 adds 60, and the total wraps at 32 bits.
    sum += pos * p[i];
    p[i] = qvtkeys::DBDescrambleByte(p[i], pos, scramble, row);
  };
  // Up to a multiple of 16, then 16 bytes at a time with the key row's bytes in order (a loop
  // the compiler makes vector code of), then the rest.
  size_t i = qvtkeys::kDBHeaderSize;
  // The body starts at 30, so positions 30 and 31 go singly and the blocks start at 32. From there
  // j equals the position modulo 16, which is what lets key[j] be used directly.
  for (; i < n && (i & 15) != 0; ++i) one(i);
  const uint8_t* key = qvtkeys::kDBKeyTable[row];
  const uint8_t fixed = uint8_t(uint32_t(scramble) * 0x3Bu + 0x5Cu);
  for (; i + 16 <= n; i += 16) {
    const uint32_t base = uint32_t(i);
    // An aligned block never crosses a multiple of 256: positions 0x120 to 0x12F all shift down to
    // 1. With scramble 0, fixed is 0x5C and high becomes 0x87.
    const uint8_t high = uint8_t((base >> 8) * 0x2Bu + fixed);  // the same for the 16 bytes
    uint8_t* q = p + i;
    for (uint32_t j = 0; j < 16; ++j) {
      const uint8_t stored = q[j];
      sum += (base + j) * stored;
      // This must give the same byte as DBDescrambleByte, because position alone decides which of
      // the two handles a byte. A change to the transform has to be made in both.
      const uint8_t v = uint8_t(qvtkeys::Rol8(stored, 3) ^ uint8_t((base + j) * 0x9Du + high));
      q[j] = uint8_t(~v ^ key[j]);
    }
  }
  for (; i < n; ++i) one(i);
  for (uint32_t k = 0; k < qvtkeys::kDBHeaderSize; ++k) sum += k * p[k];
  return sum == kept;
}

// The header is copied first and the inflated body appended to it, so body offsets still count
// from 30. The swap happens only after success. The subtraction cannot wrap, since descrambling
// has already refused anything shorter than a header.
bool UnpackDatabaseStream(TBytes& data, int row) {
  if (!DescrambleDatabase(data, row)) return false;
  uint8_t* p = data.data();
  const size_t n = data.size();
  TBytes decoded(p, p + qvtkeys::kDBHeaderSize);
  if (!InflateRaw(p + qvtkeys::kDBHeaderSize, n - qvtkeys::kDBHeaderSize, decoded)) return false;
  data.swap(decoded);
  return true;
}

// The bytes go back into the stream whether or not decoding worked, and the position returns to
// the start.
bool UnpackDatabaseStream(TMemoryStream& stream, int row) {
  TBytes data = stream.TakeBytes();
  bool ok = UnpackDatabaseStream(data, row);
  stream.Clear();
  stream.Write(data.data(), Int64(data.size()));
  stream.SetPosition(0);
  return ok;
}

// A read that raises a standard exception counts as a plain failure, and whatever had been read by
// then is dropped, so the caller finds an empty buffer.
bool LoadStreamFromFile(TBytes* data, const String& fileName) {
  if (!data) return false;
  data->clear();
  try {
    if (ReadFileBytes(fileName, *data)) return true;
  } catch (const std::exception&) {
  }
  data->clear();
  return false;
}

bool LoadStreamFromFile(TMemoryStream* stream, const String& fileName) {
  if (!stream) return false;
  stream->Clear();
  TBytes data;
  if (!LoadStreamFromFile(&data, fileName)) return false;
  stream->Write(data.data(), Int64(data.size()));
  stream->SetPosition(0);
  return true;
}

bool ListFilesByMask(const String& folder, const String& mask, TStrings* list) {
  if (!list) return false;
  list->Clear();
  std::vector<String> names;
  ListFiles(folder, mask, names);
  list->AddStrings(names);
  return list->Count() > 0;
}

// The magic and the date lie outside the scrambled part, so no key row is needed. Files that
// cannot be read, are too short or lack the magic are passed over.
TDateTime GetNewestDatabaseDate(const String& folder, const String& mask) {
  TStringList list;
  if (!ListFilesByMask(folder, mask, &list)) return 0;
  String dir = NormalizeDir(folder);
  TDateTime newest = 0;
  TBytes data;
  for (int i = 0; i < list.Count(); ++i) {
    const String& name = list[i];
    if (!LoadStreamFromFile(&data, dir + name)) continue;
    TQVTDBHeader h;
    if (!h.Read(data.data(), data.size())) continue;
    if (h.HasMagic() && h.Date > newest) newest = h.Date;
  }
  return newest;
}

// "C:\db\main.qvt" gives "main.qvt"; a name without a separator comes back whole, and a path
// ending in one gives an empty text.
String DBFileNameOnly(const String& fileName) {
  size_t p = fileName.find_last_of(u"\\/");
  return p == String::npos ? fileName : fileName.substr(p + 1);
}

String DBErrorDamaged(const String& fileName) {
  return u"QVT-001 $QVT1109 " + DBFileNameOnly(fileName) + u" $QVT0721";
}
String DBErrorTooNew(const String& fileName) {
  return u"QVT-002 $QVT1109 " + DBFileNameOnly(fileName) + u" $QVT0477";
}
String DBErrorNotLoaded(const String& fileName) {
  return u"QVT-003 $QVT1109 " + DBFileNameOnly(fileName) + u". $QVT0656";
}

TDBOpenResult TQVTDBFile::Open(const String& fileName, int row) {
  TBytes data;
  if (!LoadStreamFromFile(&data, fileName)) {
    pos_ = qvtkeys::kDBHeaderSize;
    Header = TQVTDBHeader();
    Data.clear();
    return TDBOpenResult::NotLoaded;
  }
  return OpenData(std::move(data), row);
}

TDBOpenResult TQVTDBFile::OpenData(TBytes data, int row) {
  pos_ = qvtkeys::kDBHeaderSize;
  Header = TQVTDBHeader();
  Data = std::move(data);
  if (!UnpackDatabaseStream(Data, row)) {
    Data.clear();
    return TDBOpenResult::Damaged;
  }
  // Read again from the decoded data, so Header.CheckSum is zero from here on. BadMagic therefore
  // means that the checksum and the inflating both succeeded, and Data is kept.
  Header.Read(Data.data(), Data.size());
  if (!Header.HasMagic()) return TDBOpenResult::BadMagic;
  return TDBOpenResult::Ok;
}

bool TQVTDBFile::ReadU8(uint8_t& v) {
  if (Remaining() < 1) return false;
  v = Data[pos_++];
  return true;
}
bool TQVTDBFile::ReadU16(uint16_t& v) {
  if (Remaining() < 2) return false;
  v = GetLE16(Data.data() + pos_);
  pos_ += 2;
  return true;
}
bool TQVTDBFile::ReadU32(uint32_t& v) {
  if (Remaining() < 4) return false;
  v = GetLE32(Data.data() + pos_);
  pos_ += 4;
  return true;
}
// The same four bytes taken as two's complement: FF FF FF FF gives -1, which is why ReadRecords
// tests for a negative count.
bool TQVTDBFile::ReadI32(int32_t& v) {
  uint32_t u;
  if (!ReadU32(u)) return false;
  v = int32_t(u);
  return true;
}
bool TQVTDBFile::ReadDouble(double& v) {
  if (Remaining() < 8) return false;
  v = GetLEDouble(Data.data() + pos_);
  pos_ += 8;
  return true;
}
// The count is compared with what remains, not added to the cursor first, so that a huge n cannot
// wrap the sum.
bool TQVTDBFile::ReadBytes(size_t n, std::string& out) {
  if (Remaining() < n) return false;
  out.assign(reinterpret_cast<const char*>(Data.data() + pos_), n);
  pos_ += n;
  return true;
}
bool TQVTDBFile::ReadBytes(size_t n, TBytes& out) {
  if (Remaining() < n) return false;
  out.assign(Data.begin() + std::ptrdiff_t(pos_), Data.begin() + std::ptrdiff_t(pos_ + n));
  pos_ += n;
  return true;
}
bool TQVTDBFile::Skip(size_t n) {
  if (Remaining() < n) return false;
  pos_ += n;
  return true;
}

// Reading the count already moves the cursor, so a text cut short has to step back to it. With a
// count of 5 at position 100 and 3 bytes after it, the cursor goes to 101 and returns to 100; out
// is unchanged.
bool TQVTDBFile::ReadText8(AnsiString& out) {
  const size_t at = pos_;
  uint8_t len = 0;
  if (ReadU8(len) && ReadBytes(len, out)) return true;
  pos_ = at;
  return false;
}
bool TQVTDBFile::ReadText16(AnsiString& out) {
  const size_t at = pos_;
  uint16_t len = 0;
  if (ReadU16(len) && ReadBytes(len, out)) return true;
  pos_ = at;
  return false;
}
bool TQVTDBFile::ReadText8(String& out) {
  AnsiString bytes;
  if (!ReadText8(bytes)) return false;
  out = AnsiToString(bytes);
  return true;
}
bool TQVTDBFile::ReadText16(String& out) {
  AnsiString bytes;
  if (!ReadText16(bytes)) return false;
  out = AnsiToString(bytes);
  return true;
}
bool TQVTDBFile::ReadWideText16(String& out) {
  String text;
  if (!AppendWideText16(text)) return false;
  out = std::move(text);
  return true;
}

// The count is in units, not bytes: 3 units take 2 + 6 bytes. The length is tested before AOut
// grows, so a failed read leaves the buffer as it was.
bool TQVTDBFile::AppendWideText16(String& AOut) {
  const size_t at = pos_;
  uint16_t units = 0;
  if (!ReadU16(units) || Remaining() < size_t(units) * 2) {
    pos_ = at;
    return false;
  }
  const uint8_t* p = Data.data() + pos_;
  const size_t from = AOut.size();
  AOut.resize(from + units);
  // The units are stored low byte first, which matches memory here; a byte copy also copes with a
  // text that starts at an odd address.
  if constexpr (std::endian::native == std::endian::little) {
    if (units) std::memcpy(AOut.data() + from, p, size_t(units) * 2);
  } else {
    for (size_t i = 0; i < units; ++i) AOut[from + i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  }
  pos_ += size_t(units) * 2;
  return true;
}

// ---- TQVTDBStream
// --------------------------------------------------------------------------------

struct TQVTDBStream::TInflater {
  z_stream Z;
  // Set only once inflateInit2 has succeeded, so the destructor ends no state that was never set
  // up.
  bool Ready = false;
  TInflater() { std::memset(&Z, 0, sizeof Z); }
  ~TInflater() {
    if (Ready) inflateEnd(&Z);
  }
};

// Defined here because the unique_ptr needs the complete TInflater to delete it, and the header
// only declares that type.
TQVTDBStream::TQVTDBStream() = default;
TQVTDBStream::~TQVTDBStream() = default;

TDBOpenResult TQVTDBStream::Open(const String& fileName, int row) {
  // Everything from an earlier file is reset first, so after a failed open FEnd stops Fill and no
  // old block is served.
  Header = TQVTDBHeader();
  FInflater.reset();
  FAt = FHave = 0;
  FTotal = 0;
  FEnd = true;
  if (!LoadStreamFromFile(&FFile, fileName)) return TDBOpenResult::NotLoaded;
  if (!DescrambleDatabase(FFile, row)) return TDBOpenResult::Damaged;
  Header.Read(FFile.data(), FFile.size());
  if (!Header.HasMagic()) return TDBOpenResult::BadMagic;
  FInflater = std::make_unique<TInflater>();
  if (inflateInit2(&FInflater->Z, -15) != Z_OK) return TDBOpenResult::Damaged;
  FInflater->Ready = true;
  // inflate reads straight from FFile, so that buffer must not be changed or resized while the
  // stream is in use.
  FInflater->Z.next_in = FFile.data() + qvtkeys::kDBHeaderSize;
  FInflater->Z.avail_in = uInt(std::min<size_t>(FFile.size() - qvtkeys::kDBHeaderSize, 1u << 30));
  FBlock.resize(4096);
  FEnd = false;
  return TDBOpenResult::Ok;
}

// The next block of the body; false when there is none (the body ended or does not inflate).
bool TQVTDBStream::Fill() {
  // Overwrites FBlock, so it may run only when the block is used up. A body of 5000 bytes comes as
  // 4096, then 904; that last block is still handed out although FEnd is already set.
  if (FEnd || !FInflater) return false;
  z_stream& z = FInflater->Z;
  z.next_out = FBlock.data();
  z.avail_out = uInt(FBlock.size());
  const int rc = inflate(&z, Z_NO_FLUSH);
  FAt = 0;
  FHave = FBlock.size() - z.avail_out;
  FTotal += FHave;
  // The end of the stream, a stream that does not inflate or ends early, or more than any
  // database holds: nothing more is read.
  if (rc != Z_OK || FTotal >= kMaxInflatedBody) FEnd = true;
  return FHave > 0;
}

// A read may span blocks: 100 bytes asked at FAt 4050 of 4096 take 46 here and 54 from the next
// block. Unlike TQVTDBFile, a failed read does not go back; what was copied stays consumed.
bool TQVTDBStream::Read(void* AOut, size_t ACount) {
  auto* out = static_cast<uint8_t*>(AOut);
  while (ACount > 0) {
    if (FAt == FHave && !Fill()) return false;
    const size_t take = std::min(ACount, FHave - FAt);
    if (out) {
      std::memcpy(out, FBlock.data() + FAt, take);
      out += take;
    }
    FAt += take;
    ACount -= take;
  }
  return true;
}

// Deflate data cannot be jumped over, so skipped bytes are still inflated, just not copied.
bool TQVTDBStream::Skip(size_t ACount) { return Read(nullptr, ACount); }

bool TQVTDBStream::ReadU16(uint16_t& v) {
  uint8_t b[2];
  if (!Read(b, 2)) return false;
  v = GetLE16(b);
  return true;
}

// When the units end early the count is already consumed, but out keeps its old text.
bool TQVTDBStream::ReadWideText16(String& out) {
  uint16_t units = 0;
  if (!ReadU16(units)) return false;
  TBytes bytes(size_t(units) * 2);
  if (!Read(bytes.data(), bytes.size())) return false;
  out = UTF16LEToString(bytes.data(), bytes.size());
  return true;
}
