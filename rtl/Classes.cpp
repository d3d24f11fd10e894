/*
 * Byte streams, text decoding and string lists that build on each other. TStream writes its
 * helpers (ReadBuffer, WriteBuffer, CopyFrom, ReadAll) in terms of the Read, Write and Seek that
 * the memory, view and file streams supply. A list loads by taking a stream's remaining bytes,
 * decoding them by byte order mark or the caller's fallback and splitting the text into lines;
 * saving runs the same path backwards with the encoding remembered from loading. The lists keep
 * lines and their optional objects in two parallel containers that must change together. A sorted
 * TStringList also relies on its lines staying in CompareStrings order, because its lookups are
 * binary searches.
 */
#include "rtl/Classes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "rtl/CodePages.h"

namespace {

// Gives the text without a final period, since it ends the exception message of the TFileStream
// constructor. A code with no case here still shows its number: 1117 becomes "Error 1117".
String WinErrorText(uint32_t err) {
  switch (err) {
    case 2: return u"The system cannot find the file specified";
    case 3: return u"The system cannot find the path specified";
    case 4: return u"The system cannot open the file";
    case 5: return u"Access is denied";
    case 32: return u"The process cannot access the file because it is being used by another process";
    case 80: return u"The file exists";
    case 87: return u"The parameter is incorrect";
    case 112: return u"There is not enough space on the disk";
    default: return u"Error " + IntToStr(err);
  }
}

// A constructor that throws leaves no object to ask, so the code of the last open is kept here,
// one per thread. A successful open resets it to 0, so it must be read before the same thread
// opens another file.
thread_local uint32_t tLastOpenError = 0;

// Larger requests are split by the loops in TFileStream::Read and Write; 3 GiB takes at least
// three calls.
constexpr Int64 kMaxChunk = 1 << 30;  // one read(2)/write(2) call at most

}  // namespace

// ---- TStream ----------------------------------------------------------------------------------
Int64 TStream::Size() {
  // Measured by moving to the end and back, so the position is the same afterwards unless one of
  // the seeks throws.
  Int64 pos = Seek(0, soCurrent);
  Int64 end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

// The default for streams of fixed size; a stream that can grow or shrink overrides it.
void TStream::SetSize(Int64) { throw EStreamError(u"Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, Int64 count) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Read may deliver less than asked, so it is called until the count is met. The caller gets the
  // full count or an exception; bytes taken before the failure stay consumed.
  while (count > 0) {
    Int64 n = Read(p, count);
    if (n <= 0) throw EReadError(u"Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, Int64 count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    Int64 n = Write(p, count);
    if (n <= 0) throw EWriteError(u"Stream write error");
    p += n;
    count -= n;
  }
}

Int64 TStream::CopyFrom(TStream& source, Int64 count) {
  // A count of 0 means the whole source from its start, wherever its position was. Any other count
  // copies from the current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  Int64 total = count;
  // The buffer holds between 1 byte and 64 KiB. A count of 100000 goes over in two rounds, 65536
  // and then 34464 bytes.
  std::vector<uint8_t> buf(size_t(std::min<Int64>(std::max<Int64>(count, 1), 1 << 16)));
  while (count > 0) {
    Int64 n = std::min<Int64>(count, Int64(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

// Straight into the result, as much as the stream says it holds, then on while it gives more (a
// file that grows while it is read): no block of the stack or of the heap is filled and copied.
TBytes TStream::ReadAll() {
  constexpr size_t kBlock = 65536;
  TBytes out;
  // Reading starts at the current position, so only the size beyond it is reserved: at position 10
  // of 100 bytes, 90.
  const Int64 pos = Position();
  const Int64 size = Size();
  size_t have = 0;
  if (size > pos) {
    out.resize(size_t(size - pos));
    while (have < out.size()) {
      const Int64 n = Read(out.data() + have, Int64(out.size() - have));
      // The stream gave less than its size promised, for example a file cut short meanwhile; the
      // result shrinks to what really arrived.
      if (n <= 0) {
        out.resize(have);
        return out;
      }
      have += size_t(n);
    }
  }
  // The end is seen through a small buffer; what comes after the size given is read in blocks.
  uint8_t probe[512];
  // This also serves files that report size 0 but have content, as many under /proc do. With 2000
  // such bytes the probe takes 512, the block read the other 1488, and the next probe finds the
  // end.
  for (;;) {
    const Int64 n = Read(probe, sizeof probe);
    if (n <= 0) break;
    out.insert(out.end(), probe, probe + n);
    have = out.size();
    out.resize(have + kBlock);
    const Int64 m = Read(out.data() + have, Int64(kBlock));
    // The block was added at full length before reading, so its unused tail is cut off again; a
    // negative result counts as nothing read.
    out.resize(have + size_t(std::max<Int64>(m, 0)));
    if (m <= 0) break;
  }
  return out;
}

// ---- TMemoryStream ---------------------------------------------------------------------------------
Int64 TMemoryStream::Read(void* buffer, Int64 count) {
  // Seek may have put the position beyond the data. Without this check the subtraction below would
  // wrap around to a huge size.
  if (count <= 0 || pos_ >= data_.size()) return 0;
  size_t n = std::min(size_t(count), data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return Int64(n);
}

Int64 TMemoryStream::Write(const void* buffer, Int64 count) {
  if (count <= 0) return 0;
  size_t end = pos_ + size_t(count);
  // Overwrites in place and grows only when the write passes the end: 4 bytes written at position
  // 8 of 10 give a size of 12. After a seek beyond the end, the gap becomes part of the data.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ = end;
  return count;
}

namespace {
// Computes the target for the memory and view streams, and throws before their position changes.
// Offset -4 from the end of 10 bytes gives 6. There is no upper limit: a position beyond the end
// is allowed, and Read answers 0 there.
Int64 NewPosition(Int64 offset, TSeekOrigin origin, Int64 pos, Int64 size) {
  Int64 p;
  switch (origin) {
    case soBeginning: p = offset; break;
    case soCurrent: p = pos + offset; break;
    case soEnd: p = size + offset; break;
    default: throw EStreamError(u"Invalid stream seek origin");
  }
  if (p < 0) throw EStreamError(u"Stream seek before the beginning");
  return p;
}
}  // namespace

Int64 TMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  pos_ = size_t(NewPosition(offset, origin, Int64(pos_), Int64(data_.size())));
  return Int64(pos_);
}

void TMemoryStream::SetSize(Int64 newSize) {
  if (newSize < 0) throw EStreamError(u"Invalid stream size");
  data_.resize(size_t(newSize));
  // After shrinking, the position must not be left behind the new end.
  if (pos_ > data_.size()) pos_ = data_.size();
}

TBytes TMemoryStream::TakeBytes() {
  TBytes out = std::move(data_);
  // A moved-from container has no guaranteed content, so it is emptied explicitly and the stream
  // can be used again from 0.
  data_.clear();
  pos_ = 0;
  return out;
}

void TMemoryStream::Clear() {
  data_.clear();
  pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  // Takes the source from its beginning regardless of its position and replaces the old content.
  // The stream is left at 0, ready to be read.
  stream.SetPosition(0);
  Int64 size = stream.Size();
  data_.resize(size_t(size));
  if (size) stream.ReadBuffer(data_.data(), size);
  pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  // Writes the whole content, not just what follows the position, to wherever the target stands;
  // this stream's own position does not move.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), Int64(data_.size()));
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const String& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---- TViewStream ----------------------------------------------------------------------------------
Int64 TViewStream::Read(void* buffer, Int64 count) {
  if (count <= 0 || pos_ >= size_) return 0;
  size_t n = std::min(size_t(count), size_ - pos_);
  std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return Int64(n);
}

// Accepting 0 bytes marks the view as read-only: WriteBuffer turns that answer into EWriteError.
Int64 TViewStream::Write(const void*, Int64) { return 0; }

Int64 TViewStream::Seek(Int64 offset, TSeekOrigin origin) {
  pos_ = size_t(NewPosition(offset, origin, Int64(pos_), Int64(size_)));
  return Int64(pos_);
}

// ---- TStringStream ----------------------------------------------------------------------------------
TStringStream::TStringStream(const std::string& bytes) : TMemoryStream(TBytes(bytes.begin(), bytes.end())) {}
// Text is held as UTF-8 bytes, which DataText decodes again. Positions and sizes therefore count
// bytes, not characters: "é" has size 2.
TStringStream::TStringStream(const String& text) : TStringStream(UTF8Encode(text)) {}
std::string TStringStream::DataString() const { return std::string(Bytes().begin(), Bytes().end()); }
String TStringStream::DataText() const { return UTF8ToString(DataString()); }

// ---- TFileStream ------------------------------------------------------------------------------------
TFileStream::TFileStream(const String& fileName, uint32_t mode) : fileName_(fileName) {
  uint32_t err = 0;
  rtl::FileOpener& opener = rtl::GetFileOpener();
  fd_ = opener.Open(fileName, mode, err);
  if (fd_ < 0) {
    // A failed open must not leave 0, which means success to readers of LastOpenError. If the
    // opener gives no code, 31 is reported.
    tLastOpenError = err ? err : 31;
    // Only bits 8 to 15 of the mode are compared, so flags in the low byte do not affect which
    // exception is thrown.
    if ((mode & 0xFF00) == fmCreate)
      throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + WinErrorText(tLastOpenError));
    throw EFOpenError(u"Cannot open file \"" + fileName + u"\". " + WinErrorText(tLastOpenError));
  }
  tLastOpenError = 0;
  // The descriptor is closed through the same opener that produced it, so that opener has to
  // outlive the stream.
  opener_ = &opener;
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) opener_->Close(fd_);
}

uint32_t TFileStream::LastOpenError() { return tLastOpenError; }

// Keeps reading until the count is met, so a short result means that the end or an error was
// reached, not merely that read(2) returned early.
Int64 TFileStream::Read(void* buffer, Int64 count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  Int64 total = 0;
  while (count > 0) {
    ssize_t n = ::read(fd_, p, size_t(std::min(count, kMaxChunk)));
    // A signal interrupted the call before anything was transferred; the same request is simply
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    total += n;
    count -= n;
  }
  return total;
}

Int64 TFileStream::Write(const void* buffer, Int64 count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  Int64 total = 0;
  while (count > 0) {
    ssize_t n = ::write(fd_, p, rtl::WriteAllowance(size_t(std::min(count, kMaxChunk))));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reports what write(2) really took, which can be less than was asked for; the loop then goes
    // on with the rest.
    rtl::NoteWritten(size_t(n));
    p += n;
    total += n;
    count -= n;
  }
  return total;
}

Int64 TFileStream::Seek(Int64 offset, TSeekOrigin origin) {
  // Any origin other than the first two is taken as the end.
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, off_t(offset), whence);
  if (r < 0) throw EStreamError(u"Stream seek error in \"" + fileName_ + u"\"");
  return Int64(r);
}

// Asks the file system instead of seeking as the base class does, so the position is never
// disturbed. If fstat fails the answer is 0.
Int64 TFileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return Int64(st.st_size);
}

void TFileStream::SetSize(Int64 newSize) {
  if (newSize < 0 || ::ftruncate(fd_, off_t(newSize)) != 0)
    throw EStreamError(u"Cannot change the size of \"" + fileName_ + u"\"");
  // ftruncate leaves the file position alone, so it is moved here; afterwards the stream stands at
  // the new end.
  Seek(newSize, soBeginning);
}

// Turns the stream exceptions into a result and an error code; err may be null. On failure out
// keeps its old content, because it is assigned only once ReadAll has returned.
bool ReadFileBytes(const String& fileName, TBytes& out, uint32_t* err) {
  try {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    out = f.ReadAll();
    if (err) *err = 0;
    return true;
  } catch (const EFOpenError&) {
    if (err) *err = TFileStream::LastOpenError();
  } catch (const EStreamError&) {
    if (err) *err = 30;  // ERROR_READ_FAULT
  }
  return false;
}

// Creates the file first and then writes, so a failure during writing can leave a file holding
// only part of the data. As in ReadFileBytes, err may be null.
bool WriteFileBytes(const String& fileName, const uint8_t* data, size_t size, uint32_t* err) {
  try {
    TFileStream f(fileName, fmCreate);
    f.WriteBuffer(data, Int64(size));
    if (err) *err = 0;
    return true;
  } catch (const EFCreateError&) {
    if (err) *err = TFileStream::LastOpenError();
  } catch (const EStreamError&) {
    if (err) *err = 29;  // ERROR_WRITE_FAULT
  }
  return false;
}

// ---- text encodings --------------------------------------------------------------------------------
TEncoding TextFileEncoding(const uint8_t* data, size_t size) {
  // Stays false for pure ASCII, which is then reported as ANSI. UTF8NoBOM needs at least one valid
  // multi-byte sequence, and a single invalid one settles on ANSI at once.
  bool beyondAscii = false;
  for (size_t i = 0; i < size;) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    const int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    // Catches a stray continuation byte, an invalid lead byte and a sequence cut off by the end of
    // the data: a two-byte lead at index 2 of 3 bytes has no room for its second byte.
    if (extra == 0 || i + size_t(extra) >= size) return TEncoding::ANSI;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC, the euro sign.
    uint32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const uint8_t cb = data[i + size_t(k)];
      if ((cb & 0xC0) != 0x80) return TEncoding::ANSI;
      c = (c << 6) | (cb & 0x3F);
    }
    // The smallest code point that needs each length, indexed by the number of extra bytes. C0 AF
    // decodes to 0x2F, which is below 0x80 and so an overlong form.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return TEncoding::ANSI;
    beyondAscii = true;
    i += size_t(extra) + 1;
  }
  return beyondAscii ? TEncoding::UTF8NoBOM : TEncoding::ANSI;
}

// A byte order mark in the data wins over the fallback and is not part of the returned text. The
// encoding really applied is reported through used, which may be null.
String DecodeText(const uint8_t* data, size_t size, TEncoding fallback, TEncoding* used) {
  auto set = [&](TEncoding e) {
    if (used) *used = e;
  };
  auto utf16 = [](const uint8_t* p, size_t n, bool le) {
    // Two bytes make one unit, so an odd last byte is dropped. Surrogate pairs need no handling:
    // both halves are copied as separate units.
    String s(n / 2, u'\0');
    for (size_t i = 0; i < n / 2; ++i)
      s[i] = le ? char16_t(p[2 * i] | (p[2 * i + 1] << 8)) : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
    return s;
  };
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    set(TEncoding::UTF8);
    return UTF8ToString(std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  }
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    set(TEncoding::UTF16LE);
    return utf16(data + 2, size - 2, true);
  }
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    set(TEncoding::UTF16BE);
    return utf16(data + 2, size - 2, false);
  }
  set(fallback);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  switch (fallback) {
    case TEncoding::UTF8:
    case TEncoding::UTF8NoBOM: return UTF8ToString(bytes);
    case TEncoding::UTF16LE: return utf16(data, size, true);
    case TEncoding::UTF16BE: return utf16(data, size, false);
    case TEncoding::OEM: return OemToString(bytes);
    case TEncoding::ANSI:
    default: return AnsiToString(bytes);
  }
}

// UTF8, UTF16LE and UTF16BE get a byte order mark even for empty text, so DecodeText recognises
// them without a hint. The other encodings have none and depend on the caller's fallback when read
// back.
TBytes EncodeText(const String& text, TEncoding encoding) {
  TBytes out;
  auto append = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  switch (encoding) {
    case TEncoding::UTF8:
      out = {0xEF, 0xBB, 0xBF};
      append(UTF8Encode(text));
      break;
    case TEncoding::UTF8NoBOM: append(UTF8Encode(text)); break;
    case TEncoding::UTF16LE:
    case TEncoding::UTF16BE: {
      bool le = encoding == TEncoding::UTF16LE;
      // Two bytes for the mark and two for each unit: "A" becomes FF FE 41 00 in little-endian and
      // FE FF 00 41 in big-endian order.
      out.resize(2 + text.size() * 2);
      out[0] = le ? 0xFF : 0xFE;
      out[1] = le ? 0xFE : 0xFF;
      for (size_t i = 0; i < text.size(); ++i) {
        uint8_t lo = uint8_t(text[i]), hi = uint8_t(text[i] >> 8);
        out[2 + 2 * i] = le ? lo : hi;
        out[3 + 2 * i] = le ? hi : lo;
      }
      break;
    }
    case TEncoding::OEM: append(StringToOem(text)); break;
    case TEncoding::ANSI:
    default: append(StringToAnsi(text)); break;
  }
  return out;
}

// ---- TStrings ---------------------------------------------------------------------------------------
void TStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
}

const String& TStrings::Get(int index) const {
  CheckIndex(index);
  return items_[size_t(index)];
}

void TStrings::Put(int index, const String& s) {
  CheckIndex(index);
  items_[size_t(index)] = s;
}

void TStrings::Put(int index, String&& s) {
  CheckIndex(index);
  items_[size_t(index)] = std::move(s);
}

int TStrings::Add(const String& s) {
  items_.push_back(s);
  // objects_ is either empty, while no line has an object, or exactly as long as items_. Whatever
  // adds, removes or moves a line must do the same there, or objects end up on the wrong lines.
  if (!objects_.empty()) objects_.emplace_back();
  return Count() - 1;
}

int TStrings::Add(String&& s) {
  items_.push_back(std::move(s));
  if (!objects_.empty()) objects_.emplace_back();
  return Count() - 1;
}

void TStrings::Insert(int index, const String& s) {
  // Unlike CheckIndex this admits index == Count(), which appends.
  if (index < 0 || index > Count())
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
  items_.insert(items_.begin() + index, s);
  if (!objects_.empty()) objects_.emplace(objects_.begin() + index);
}

void TStrings::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  if (!objects_.empty()) objects_.erase(objects_.begin() + index);
}

void TStrings::Clear() {
  items_.clear();
  objects_.clear();
}

void TStrings::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[size_t(a)], items_[size_t(b)]);
  if (!objects_.empty()) std::swap(objects_[size_t(a)], objects_[size_t(b)]);
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  // Line and object are held here because Delete drops them from the list. The target is the index
  // after the removal: moving 0 to 2 in a, b, c, d gives b, c, a, d.
  String s = items_[size_t(from)];
  std::shared_ptr<TListObject> object = objects_.empty() ? nullptr : objects_[size_t(from)];
  Delete(from);
  Insert(to, s);
  if (object) PutObject(to, std::move(object));
}

const std::shared_ptr<TListObject>& TStrings::GetObject(int index) const {
  // The result is a reference, so a list without objects needs a lasting empty pointer to refer
  // to.
  static const std::shared_ptr<TListObject> none;
  CheckIndex(index);
  return objects_.empty() ? none : objects_[size_t(index)];
}

void TStrings::PutObject(int index, std::shared_ptr<TListObject> object) {
  CheckIndex(index);
  // The object container is filled on first need. Storing null in a list without objects changes
  // nothing and allocates nothing.
  if (objects_.empty()) {
    if (!object) return;
    objects_.resize(items_.size());
  }
  objects_[size_t(index)] = std::move(object);
}

// A sorted list that keeps no duplicates answers the line it has, whose object stays.
int TStrings::AddObject(const String& s, std::shared_ptr<TListObject> object) {
  const int before = Count();
  const int index = Add(s);
  if (Count() > before) PutObject(index, std::move(object));
  return index;
}

int TStrings::CompareStrings(const String& a, const String& b) const {
  // The one ordering that Sort, Find and the name lookup share. Sorted lists work only as long as
  // sorting and searching use the same comparison.
  return caseSensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

int TStrings::IndexOf(const String& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[size_t(i)], s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& line = items_[size_t(i)];
    // The first separator ends the name, so "a=b=c" has the name "a" and the value "b=c". A line
    // without a separator is never matched.
    size_t p = line.find(NameValueSeparator);
    if (p != String::npos && CompareStrings(line.substr(0, p), name) == 0) return i;
  }
  return -1;
}

void TStrings::AddStrings(const TStrings& other) {
  if (&other == this) {
    // Adding to the list while walking it would never reach the end and could invalidate the
    // references, so a copy is walked instead.
    std::vector<String> copy(other.items_.begin(), other.items_.end());
    std::deque<std::shared_ptr<TListObject>> objects = other.objects_;
    for (size_t i = 0; i < copy.size(); ++i) AddObject(copy[i], objects.empty() ? nullptr : objects[i]);
    return;
  }
  for (size_t i = 0; i < other.items_.size(); ++i)
    AddObject(other.items_[i], other.objects_.empty() ? nullptr : other.objects_[i]);
}

void TStrings::AddStrings(const std::vector<String>& lines) {
  for (const auto& s : lines) Add(s);
}

void TStrings::AddStrings(TStrings&& other) {
  if (&other == this) {
    // Moving the lines out of the list itself would empty the originals; adding a list to itself
    // has to copy.
    AddStrings(static_cast<const TStrings&>(other));
    return;
  }
  for (size_t i = 0; i < other.items_.size(); ++i) {
    const int before = Count();
    const int index = Add(std::move(other.items_[i]));
    // If Add kept an existing line instead, the count is unchanged; that line keeps its own
    // object, and the one offered goes away with the Clear below.
    if (Count() > before && !other.objects_.empty()) PutObject(index, std::move(other.objects_[i]));
  }
  other.Clear();
}

void TStrings::Assign(const TStrings& other) {
  if (&other == this) return;
  NameValueSeparator = other.NameValueSeparator;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  StrictDelimiter = other.StrictDelimiter;
  LineBreak = other.LineBreak;
  TrailingLineBreak = other.TrailingLineBreak;
  Clear();
  AddStrings(other);
}

// Compares the lines exactly, whatever the list's case setting, and ignores objects and
// separators.
bool TStrings::Equals(const TStrings& other) const { return items_ == other.items_; }

String TStrings::Names(int index) const {
  const String& line = Get(index);
  size_t p = line.find(NameValueSeparator);
  return p == String::npos ? String() : line.substr(0, p);
}

String TStrings::ValueFromIndex(int index) const {
  // An index out of range gives an empty text instead of an exception; Values depends on this when
  // IndexOfName answers -1.
  if (index < 0 || index >= Count()) return String();
  const String& line = items_[size_t(index)];
  size_t p = line.find(NameValueSeparator);
  return p == String::npos ? String() : line.substr(p + 1);
}

void TStrings::SetValueFromIndex(int index, const String& value) {
  // An empty value removes the line rather than leaving "name=". With a negative index a value is
  // added as a line with an empty name, and an empty value does nothing.
  if (!value.empty()) {
    if (index < 0)
      Add(String(1, NameValueSeparator) + value);
    else
      Put(index, Names(index) + NameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

String TStrings::Values(const String& name) const { return ValueFromIndex(IndexOfName(name)); }

void TStrings::SetValues(const String& name, const String& value) {
  // Changes the first line with this name or adds one if there is none; an empty value deletes
  // that line.
  int i = IndexOfName(name);
  if (!value.empty()) {
    String line = name + NameValueSeparator + value;
    if (i < 0)
      Add(line);
    else
      Put(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

String TStrings::Text() const {
  String out;
  size_t total = 0;
  for (const auto& s : items_) total += s.size() + LineBreak.size();
  out.reserve(total);
  for (size_t i = 0; i < items_.size(); ++i) {
    out += items_[i];
    if (TrailingLineBreak || i + 1 < items_.size()) out += LineBreak;
  }
  return out;
}

void TStrings::SetText(const String& text) {
  Clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t start = i;
    while (i < n && text[i] != u'\r' && text[i] != u'\n') ++i;
    Add(text.substr(start, i - start));
    // CR LF, a lone CR and a lone LF each end one line. A break at the very end adds no empty
    // line: "a\r\n\r\nb\n" gives "a", "" and "b".
    if (i < n && text[i] == u'\r') ++i;
    if (i < n && text[i] == u'\n') ++i;
  }
}

String TStrings::GetDelimited(char16_t delimiter, char16_t quote, bool strict) const {
  // A single empty line would otherwise look the same as an empty list, so it is written as a pair
  // of quotes.
  if (Count() == 1 && items_[0].empty()) return String(2, quote);
  String out;
  for (size_t i = 0; i < items_.size(); ++i) {
    const String& s = items_[i];
    bool quoted = false;
    for (char16_t c : s) {
      // Quotes only where reading back would split or alter the line: it contains the delimiter,
      // the quote, a NUL or, when not strict, a blank or control character. With commas, "a b" is
      // quoted only in the non-strict form.
      if (c == 0 || c == quote || c == delimiter || (!strict && c <= u' ')) {
        quoted = true;
        break;
      }
    }
    if (i) out += delimiter;
    out += quoted ? AnsiQuotedStr(s, quote) : s;
  }
  return out;
}

// Without strict, blanks separate items just as the delimiter does: a, "b c" d gives the three
// lines a, b c and d. With strict only the delimiter separates, and blanks belong to the item.
void TStrings::SetDelimited(const String& text, char16_t delimiter, char16_t quote, bool strict) {
  Clear();
  size_t i = 0, n = text.size();
  auto skipBlanks = [&]() {
    if (!strict)
      while (i < n && text[i] <= u' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    String s;
    if (text[i] == quote) {
      // AnsiExtractQuotedStr counts positions from 1 and moves p past the quoted part, hence the
      // shift by one before and after.
      int p = int(i) + 1;
      s = AnsiExtractQuotedStr(text, p, quote);
      i = size_t(p - 1);
    } else {
      size_t start = i;
      while (i < n && (strict || text[i] > u' ') && text[i] != delimiter) ++i;
      s = text.substr(start, i - start);
    }
    Add(s);
    skipBlanks();
    if (i < n && text[i] == delimiter) {
      // A delimiter as the last character stands for one more, empty item: "a," gives "a" and "".
      // GetDelimited writes a list ending in an empty line this way.
      if (i + 1 == n) Add(String());
      ++i;
      skipBlanks();
    }
  }
}

String TStrings::CommaText() const { return GetDelimited(u',', u'"', false); }
void TStrings::SetCommaText(const String& text) { SetDelimited(text, u',', u'"', false); }
String TStrings::DelimitedText() const { return GetDelimited(Delimiter, QuoteChar, StrictDelimiter); }
void TStrings::SetDelimitedText(const String& text) { SetDelimited(text, Delimiter, QuoteChar, StrictDelimiter); }

void TStrings::LoadFromFile(const String& fileName, TEncoding encoding) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f, encoding);
}

void TStrings::LoadFromStream(TStream& stream, TEncoding encoding) {
  // Reads from the stream's current position to its end. The old lines are replaced only after
  // reading and decoding have succeeded.
  TBytes bytes = stream.ReadAll();
  TEncoding used = encoding;
  String text = DecodeText(bytes.data(), bytes.size(), encoding, &used);
  SetText(text);
  // Remembered so that saving without a named encoding writes the file back in the form it was
  // found.
  encoding_ = used;
}

void TStrings::SaveToFile(const String& fileName) const { SaveToFile(fileName, encoding_); }

void TStrings::SaveToFile(const String& fileName, TEncoding encoding) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f, encoding);
}

void TStrings::SaveToStream(TStream& stream) const { SaveToStream(stream, encoding_); }

void TStrings::SaveToStream(TStream& stream, TEncoding encoding) const {
  TBytes bytes = EncodeText(Text(), encoding);
  // Only an encoding without a byte order mark can yield no bytes here; an empty list saved as
  // UTF8 still writes its three-byte mark.
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), Int64(bytes.size()));
}

// ---- TStringList -------------------------------------------------------------------------------------
bool TStringList::Find(const String& s, int& index) const {
  // The search continues to the left after a match, so index is the first of several equal lines,
  // or the place to insert when none matches. In a, b, b, c the line "b" gives 1. The lines must
  // already be in CompareStrings order.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[size_t(mid)], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

int TStringList::Add(const String& s) {
  if (!sorted_) return TStrings::Add(s);
  int index;
  if (Find(s, index)) {
    // dupIgnore answers the line already there. When duplicates are accepted, the new line goes in
    // front of its equals, since Find gives the first of them.
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw EStringListError(u"String list does not allow duplicates");
  }
  // Goes to the containers directly, because this class's Insert refuses a sorted list.
  items_.insert(items_.begin() + index, s);
  if (!objects_.empty()) objects_.emplace(objects_.begin() + index);
  return index;
}

int TStringList::Add(String&& s) {
  if (!sorted_) return TStrings::Add(std::move(s));
  return Add(static_cast<const String&>(s));
}

void TStringList::Insert(int index, const String& s) {
  // The order decides where a line stands, so a position chosen by the caller could break the
  // binary search.
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  TStrings::Insert(index, s);
}

void TStringList::Put(int index, const String& s) {
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  TStrings::Put(index, s);
}

void TStringList::Put(int index, String&& s) {
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  TStrings::Put(index, std::move(s));
}

int TStringList::IndexOf(const String& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

void TStringList::Assign(const TStrings& other) {
  if (&other == this) return;
  if (auto* list = dynamic_cast<const TStringList*>(&other)) {
    // Switched off while copying, so lines are appended in the source's order without a search or
    // duplicate check. The source's flag can then be taken over without sorting, as its comparison
    // setting was copied too.
    sorted_ = false;
    caseSensitive_ = list->caseSensitive_;
    duplicates_ = list->duplicates_;
    TStrings::Assign(other);
    sorted_ = list->sorted_;
    return;
  }
  TStrings::Assign(other);
  if (sorted_) Sort();
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == caseSensitive_) return;
  caseSensitive_ = value;
  // The old order need not hold under the other comparison, and Find would miss lines.
  if (sorted_) Sort();
}

void TStringList::SetSorted(bool value) {
  // Sorts only on the change from unsorted to sorted. Duplicates already in the list stay, as the
  // duplicate rule acts only in Add.
  if (value && !sorted_) Sort();
  sorted_ = value;
}

void TStringList::Sort() {
  if (!objects_.empty()) {
    // the objects go with their lines
    CustomSort([](const TStringList& l, int a, int b) { return l.CompareStrings(l.items_[size_t(a)], l.items_[size_t(b)]); });
    return;
  }
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const String& a, const String& b) { return CompareStrings(a, b) < 0; });
}

void TStringList::CustomSort(const TListSortCompare& compare) {
  // Sorts indexes, not lines, so compare can look at the unchanged list by its original indexes.
  // For c, a, b the order becomes 1, 2, 0.
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::deque<String> sorted;
  // Lines are moved out only once the comparisons are finished. The same order then rearranges the
  // objects, which keeps the pairs together.
  for (int i : order) sorted.push_back(std::move(items_[size_t(i)]));
  items_ = std::move(sorted);
  if (!objects_.empty()) {
    std::deque<std::shared_ptr<TListObject>> objects;
    for (int i : order) objects.push_back(std::move(objects_[size_t(i)]));
    objects_ = std::move(objects);
  }
}
