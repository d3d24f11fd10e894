#include "engine/zFileScanner.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/zHTMLXML.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

constexpr int64_t kMaxFileSize = int64_t(1) << 31;
// Windows of the file closer than this are read together: one read of the first 10,200 bytes
// (the first three windows lie in its first three pages, which separate reads touch as well)
// costs less than three (measured by bench_scanrun: 5 in place of 6.6 system calls per plain
// file, 5% less time).
constexpr int64_t kMergeGap = 5000;

// Σ byte[i] × i over a window, i counted from 0 within it. Windows are at most 2000 bytes, so an
// index and a byte fit 16 bits and their products add up in 32 bits: packed multiply-adds.
uint32_t WeightedSum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  size_t i = 0;
#if defined(__SSE2__)
  if (n <= 32752) {
    const __m128i zero = _mm_setzero_si128(), step = _mm_set1_epi16(16);
    __m128i lo = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
            hi = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), lo));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), hi));
      lo = _mm_add_epi16(lo, step);
      hi = _mm_add_epi16(hi, step);
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
#endif
  for (; i < n; ++i) s += uint32_t(p[i]) * uint32_t(i);
  return s;
}

// Reads of the start buffer; anything past its end reads as zero.
uint16_t BufU16(const uint8_t* b, uint64_t off) {
  return off + 2 <= TFileScanner::kBufSize ? GetLE16(b + off) : 0;
}
uint32_t BufU32(const uint8_t* b, uint64_t off) {
  return off + 4 <= TFileScanner::kBufSize ? GetLE32(b + off) : 0;
}

class THandleSource : public TFileSource {
 public:
  explicit THandleSource(win::HANDLE h) : h_(h) {}
  bool GetSize(int64_t& size) override {
    win::LARGE_INTEGER li;
    if (!win::GetFileSizeEx(h_, &li)) return false;
    size = li.QuadPart;
    return true;
  }
  bool ReadAt(int64_t offset, uint8_t* buf, size_t len, size_t& got) override {
    got = 0;
    win::LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!win::SetFilePointerEx(h_, to, nullptr, win::FILE_BEGIN)) return false;
    while (got < len) {
      win::DWORD n = 0;
      if (!win::ReadFile(h_, buf + got, win::DWORD(len - got), &n, nullptr)) return false;
      if (n == 0) break;
      got += n;
    }
    return true;
  }

 private:
  win::HANDLE h_;
};

class TMemorySource : public TFileSource {
 public:
  TMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool GetSize(int64_t& size) override {
    size = int64_t(size_);
    return true;
  }
  bool ReadAt(int64_t offset, uint8_t* buf, size_t len, size_t& got) override {
    got = 0;
    if (offset < 0 || uint64_t(offset) >= size_) return true;
    got = std::min(len, size_ - size_t(offset));
    std::memcpy(buf, data_ + offset, got);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

TFileScanner::TFileScanner() {
  std::memset(Buf1, 0, sizeof Buf1);
  std::memset(Buf6, 0, sizeof Buf6);
}

void TFileScanner::Clear() {
  String name = std::move(PEFileInfo.FileName);
  PEFileInfo = TQVTFileInfo();
  PEFileInfo.FileName = std::move(name);
  // Only the first bytes of each buffer are ever filled.
  std::memset(Buf1, 0, kStartLen);
  std::memset(Buf6, 0, kOverlayLen);
  EndLen = 0;
}

void TFileScanner::SetFileName(const String& AFileName) {
  size_t p = AFileName.find_last_of(u"\\/");
  PEFileInfo.FileName = AnsiLowerCase(p == String::npos ? AFileName : AFileName.substr(p + 1));
}

bool TFileScanner::CheckFile(const String& AFileName) { return CheckFilePart(AFileName, -1); }

bool TFileScanner::CheckFilePart(const String& AFileName, int64_t ALength) {
  SetFileName(AFileName);
  LastFailure = TFailure::None;
  LastOpenError = 0;
  // Opened for reading, sharing read. A second open with read-control access only (as Windows
  // offers it for files locked against reading) could not read the bytes either, so a file that
  // cannot be opened for reading answers false at once.
  platform::HostFile f;
  if (uint32_t e = platform::OpenHostFile(AFileName, win::GENERIC_READ, win::FILE_SHARE_READ,
                                          win::OPEN_EXISTING, win::FILE_FLAG_RANDOM_ACCESS, f)) {
    LastFailure = TFailure::Open;
    LastOpenError = e;
    return false;
  }
  bool ok = false;
  try {
    THostFileSource src(f.fd, ALength >= 0 ? std::min<int64_t>(f.size, ALength) : f.size);
    ok = CheckFile(src);
  } catch (const std::exception&) {
    ok = false;
  }
  platform::CloseHostFile(f);
  return ok;
}

int64_t TFileScanner::ProgramEnd() const {
  const TQVTFileInfo& fi = PEFileInfo;
  if (!fi.IsPEFile || fi.PE_HeaderSize <= 0) return -1;
  int64_t end = fi.PE_HeaderSize;
  // The security directory (a file offset and a size) of the 32- or 64-bit optional header.
  const uint32_t lfanew = GetLE32(Buf1 + 60);
  const uint16_t magic = BufU16(Buf1, uint64_t(lfanew) + 24);
  const uint64_t dirs = uint64_t(lfanew) + 24 + (magic == 0x20B ? 112 : 96);
  if (magic == 0x10B || magic == 0x20B) {
    const uint32_t certAt = BufU32(Buf1, dirs + 4 * 8), certSize = BufU32(Buf1, dirs + 4 * 8 + 4);
    if (certAt >= uint32_t(end) && certSize > 0 &&
        int64_t(certAt) + int64_t(certSize) <= int64_t(fi.Size))
      end = int64_t(certAt) + int64_t(certSize);
  }
  return end;
}

bool TFileScanner::CheckFile(win::HANDLE hFile) {
  THandleSource src(hFile);
  return CheckFile(src);
}

bool TFileScanner::CheckBuffer(const uint8_t* data, size_t size) {
  TMemorySource src(data, size);
  return CheckFile(src);
}

bool TFileScanner::CheckFile(TFileSource& source) {
  Clear();
  TQVTFileInfo& fi = PEFileInfo;
  int64_t size = 0;
  if (!source.GetSize(size) || size < 0) {
    LastFailure = TFailure::Read;
    return false;
  }
  if (size >= kMaxFileSize) {
    LastFailure = TFailure::TooLarge;
    return false;
  }
  fi.Size = int32_t(size);

  // The windows: the start, 200 bytes at 5000 and at 10000, the last 2000 bytes. Windows
  // closer than kMergeGap are read together, so a small file takes one read and a large one
  // two.
  struct Window {
    int64_t off;
    size_t len;
    const uint8_t* data = nullptr;  // where its bytes lie after the reads
    size_t got = 0;
  };
  Window win[4];
  int nwin = 0;
  // (At least one byte is asked, so that a handle without read access fails even on an empty
  // file.)
  win[nwin++] = {0, size_t(std::clamp<int64_t>(size, 1, int64_t(kStartLen)))};
  if (size > 5000) win[nwin++] = {5000, size_t(std::min<int64_t>(200, size - 5000))};
  if (size > 10000) win[nwin++] = {10000, size_t(std::min<int64_t>(200, size - 10000))};
  if (size > int64_t(kStartLen)) win[nwin++] = {size - int64_t(kStartLen), kStartLen};
  // In order of their offsets: only the last one may belong further up.
  for (int k = nwin - 1; k > 0 && win[k].off < win[k - 1].off; --k) std::swap(win[k], win[k - 1]);
  // Four windows with their gaps fit: 4 × (2000 + 5000).
  uint8_t data[4 * (kStartLen + size_t(kMergeGap))];
  size_t used = 0;
  for (int w = 0; w < nwin;) {
    const int64_t from = win[w].off;
    int64_t to = from + int64_t(win[w].len);
    int last = w;
    while (last + 1 < nwin && win[last + 1].off - to < kMergeGap) {
      ++last;
      to = std::max(to, win[last].off + int64_t(win[last].len));
    }
    size_t got = 0;
    if (!source.ReadAt(from, data + used, size_t(to - from), got)) {
      LastFailure = TFailure::Read;
      return false;
    }
    for (int k = w; k <= last; ++k) {
      const size_t rel = size_t(win[k].off - from);
      win[k].data = data + used + rel;
      win[k].got = got > rel ? std::min(win[k].len, got - rel) : 0;
    }
    used += size_t(to - from);
    w = last + 1;
  }
  auto windowAt = [&](int64_t off) -> const Window* {
    for (int k = 0; k < nwin; ++k)
      if (win[k].off == off) return &win[k];
    return nullptr;
  };
  const Window& start0 = *windowAt(0);
  size_t got = std::min(start0.got, kStartLen);
  if (got) std::memcpy(Buf1, start0.data, got);
  const size_t startGot = got;
  fi.IsEXEFile = startGot >= 2 &&
                 ((Buf1[0] == 0x4D && Buf1[1] == 0x5A) || (Buf1[0] == 0x5A && Buf1[1] == 0x4D));
  uint32_t lfanew = 0;
  if (fi.IsEXEFile) {
    lfanew = GetLE32(Buf1 + 60);
    fi.IsPEFile =
        lfanew <= 4096 && lfanew + 1 < kBufSize && Buf1[lfanew] == 'P' && Buf1[lfanew + 1] == 'E';
    if (fi.IsPEFile) {
      uint16_t machine = BufU16(Buf1, uint64_t(lfanew) + 4);
      uint16_t characteristics = BufU16(Buf1, uint64_t(lfanew) + 4 + 18);
      fi.Is64 = (machine & 0x200) != 0;
      fi.IsDLL = (characteristics & 0x2000) != 0;
    }
  }
  static const uint8_t kOle[6] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
  if (startGot >= 6 && std::memcmp(Buf1, kOle, 6) == 0) fi.StorageType = 1;

  // The four weighted sums.
  fi.Sign[0] = WeightedSum(Buf1, startGot);
  EndLen = startGot;
  std::memcpy(BufEnd, Buf1, startGot);
  if (size == int64_t(kStartLen)) {
    fi.Sign[1] = fi.Sign[0];
  } else if (const Window* t =
                 size > int64_t(kStartLen) ? windowAt(size - int64_t(kStartLen)) : nullptr) {
    fi.Sign[1] = WeightedSum(t->data, t->got);
    EndLen = t->got;
    std::memcpy(BufEnd, t->data, t->got);
  }
  if (const Window* w = size > 5000 ? windowAt(5000) : nullptr)
    fi.Sign[2] = WeightedSum(w->data, w->got);
  if (const Window* w = size > 10000 ? windowAt(10000) : nullptr)
    fi.Sign[3] = WeightedSum(w->data, w->got);
  if (!fi.IsPEFile) return true;

  uint32_t entry = BufU32(Buf1, uint64_t(lfanew) + 40);
  uint16_t optSize = BufU16(Buf1, uint64_t(lfanew) + 20);
  uint16_t sections = BufU16(Buf1, uint64_t(lfanew) + 6);
  if (sections >= 50) return true;
  bool entryFound = false;
  uint32_t headerSize = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    uint64_t off = uint64_t(lfanew) + 24 + optSize + 40ull * i;
    if (off + 40 > kBufSize) break;  // section headers past the start buffer are not used
    const uint8_t* s = Buf1 + off;
    uint32_t vsize = GetLE32(s + 8), va = GetLE32(s + 12), rawSize = GetLE32(s + 16),
             rawPtr = GetLE32(s + 20);
    if (!entryFound && va <= entry && uint64_t(entry) < uint64_t(va) + vsize) {
      fi.PE_EntryPoint = int32_t(entry - va + rawPtr);
      entryFound = true;
    }
    uint32_t end = rawPtr + rawSize;
    if (end > headerSize) headerSize = end;
  }
  fi.PE_HeaderSize = int32_t(headerSize);
  // The overlay offset is compared as the unsigned number it is.
  if (uint64_t(headerSize) < uint64_t(size)) {
    // From a window that holds it, else its own read.
    const int64_t at = int64_t(headerSize);
    for (int k = 0; k < nwin; ++k)
      if (at >= win[k].off && at + int64_t(kOverlayLen) <= win[k].off + int64_t(win[k].got)) {
        std::memcpy(Buf6, win[k].data + (at - win[k].off), kOverlayLen);
        return true;
      }
    if (!source.ReadAt(at, Buf6, kOverlayLen, got)) {
      LastFailure = TFailure::Read;
      return false;
    }
  }
  return true;
}

bool THostFileSource::ReadAt(int64_t offset, uint8_t* buf, size_t len, size_t& got) {
  got = 0;
  while (got < len) {
    const ssize_t n = pread(fd_, buf + got, len - got, off_t(offset + int64_t(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return true;
}

Int64 THostFileStream::Read(void* buffer, Int64 count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const Int64 want = std::min<Int64>(count, size_ - pos_);
  Int64 done = 0;
  while (done < want) {
    const ssize_t n =
        pread(fd_, static_cast<uint8_t*>(buffer) + done, size_t(want - done), off_t(pos_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(u"The file could not be read");
    }
    if (n == 0) break;
    done += n;
  }
  pos_ += done;
  return done;
}

Int64 THostFileStream::Write(const void*, Int64) {
  throw EWriteError(u"The file is open for reading");
}

Int64 THostFileStream::Seek(Int64 offset, TSeekOrigin origin) {
  const Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
  if (base + offset < 0) throw EReadError(u"Seek before the start of the file");
  pos_ = base + offset;
  return pos_;
}

void InstallXMLFileFacts() {
  SetXMLFileScanHandler([](const String& AFileName, bool& IsPE, bool& Is64, bool& IsDLL) {
    IsPE = Is64 = IsDLL = false;
    auto scanner = std::make_unique<TFileScanner>();  // two 4 KB buffers: not on the stack
    if (!scanner->CheckFile(AFileName)) return false;
    IsPE = scanner->PEFileInfo.IsPEFile;
    Is64 = scanner->PEFileInfo.Is64;
    IsDLL = scanner->PEFileInfo.IsDLL;
    return true;
  });
}
