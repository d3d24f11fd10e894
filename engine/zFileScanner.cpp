#include "engine/zFileScanner.h"

#include <algorithm>
#include <cstring>

#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

constexpr int64_t kMaxFileSize = int64_t(1) << 31;

// Σ byte[i] × i over a window, i counted from 0 within it.
uint32_t WeightedSum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += uint32_t(p[i]) * uint32_t(i);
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
}

bool TFileScanner::CheckFile(const String& AFileName) {
  size_t p = AFileName.find_last_of(u"\\/");
  PEFileInfo.FileName = AnsiLowerCase(p == String::npos ? AFileName : AFileName.substr(p + 1));
  win::HANDLE h =
      win::CreateFileW(AFileName.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                       win::OPEN_EXISTING, win::FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE)
    h = win::CreateFileW(AFileName.c_str(), win::READ_CONTROL, 0, nullptr, win::OPEN_EXISTING,
                         win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  try {
    ok = CheckFile(h);
  } catch (const std::exception&) {
    ok = false;
  }
  win::CloseHandle(h);
  return ok;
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
  if (!source.GetSize(size) || size < 0 || size >= kMaxFileSize) return false;
  fi.Size = int32_t(size);

  size_t got = 0;
  if (!source.ReadAt(0, Buf1, kStartLen, got)) return false;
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
  uint8_t window[2000];
  if (size >= int64_t(kStartLen)) {
    if (size == int64_t(kStartLen)) {
      fi.Sign[1] = fi.Sign[0];
    } else {
      if (!source.ReadAt(size - int64_t(kStartLen), window, kStartLen, got)) return false;
      fi.Sign[1] = WeightedSum(window, got);
    }
  }
  static const int64_t kSmallOffsets[2] = {5000, 10000};
  for (int k = 0; k < 2; ++k) {
    if (size > kSmallOffsets[k]) {
      if (!source.ReadAt(kSmallOffsets[k], window, 200, got)) return false;
      fi.Sign[2 + k] = WeightedSum(window, got);
    }
  }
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
    if (!source.ReadAt(int64_t(headerSize), Buf6, kOverlayLen, got)) return false;
  }
  return true;
}
