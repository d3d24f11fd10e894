#include "core/zDirectCopy.h"

#include <algorithm>
#include <vector>

#include "core/zNativeAPI.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "platform/WinVolume.h"
#include "rtl/Classes.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"

namespace {

constexpr uint32_t kMinSize = 4096;
constexpr uint32_t kMaxSize = 20971520;
constexpr uint32_t kReadClusters = 256;  // clusters read from the volume at a time

struct TExtent {
  int64_t Lcn = 0;
  int64_t Clusters = 0;
};

class THandleGuard {
 public:
  explicit THandleGuard(win::HANDLE h = win::INVALID_HANDLE_VALUE) : h_(h) {}
  ~THandleGuard() { Close(); }
  THandleGuard(const THandleGuard&) = delete;
  THandleGuard& operator=(const THandleGuard&) = delete;
  void Reset(win::HANDLE h) {
    Close();
    h_ = h;
  }
  void Close() {
    if (h_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(h_);
    h_ = win::INVALID_HANDLE_VALUE;
  }
  bool Valid() const { return h_ != win::INVALID_HANDLE_VALUE; }
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_;
};

bool ReadExact(win::HANDLE h, uint8_t* buf, uint32_t n) {
  win::DWORD got = 0;
  return win::ReadFile(h, buf, n, &got, nullptr) && got == n;
}

String UpperTrim(const String& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  String r = s.substr(a, b - a);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return r;
}

// "X:\...": a file of a drive, whose volume is "\\.\X:" (a device, a network name or a name of
// another namespace has no volume of its own).
bool IsDrivePath(const String& s) {
  return s.size() > 3 && ((s[0] | 0x20) >= u'a' && (s[0] | 0x20) <= u'z') && s[1] == u':' &&
         s[2] == u'\\';
}

}  // namespace

bool FatDataAreaOffset(const uint8_t* ABoot, size_t ASize, bool AFat32, uint32_t ABytesPerSector,
                       uint64_t& AOffset) {
  AOffset = 0;
  if (!ABoot || ASize < 40 || ABytesPerSector == 0) return false;
  const uint64_t rootEntries = GetLE16(ABoot + 17);
  const uint64_t reserved = GetLE16(ABoot + 14);
  const uint64_t fats = ABoot[16];
  const uint64_t fatSize = AFat32 ? GetLE32(ABoot + 36) : GetLE16(ABoot + 22);
  AOffset =
      ((rootEntries * 32 + ABytesPerSector - 1) / ABytesPerSector + reserved + fats * fatSize) *
      ABytesPerSector;
  return true;
}

bool CopyFileDirect(const String& ASrcFileName, const String& ADestFileName) {
  if (!IsWinNT() || !IsDrivePath(ASrcFileName)) return false;
  // Only a file that is there has clusters to read: a missing one, and a name outside the
  // machine's volumes, never lead to a volume.
  const win::DWORD attr = win::GetFileAttributesW(ASrcFileName.c_str());
  if (attr == win::INVALID_FILE_ATTRIBUTES || (attr & win::FILE_ATTRIBUTE_DIRECTORY)) return false;

  // The file, opened only as far as its cluster map needs: the data with every sharing first,
  // else only its security information (which no sharing mode of another handle refuses).
  THandleGuard src(
      win::CreateFileW((u"\\\\.\\" + ASrcFileName).c_str(), win::FILE_READ_DATA,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                       nullptr, win::OPEN_EXISTING, 0, nullptr));
  if (!src.Valid())
    src.Reset(win::CreateFileW(ASrcFileName.c_str(), win::READ_CONTROL, 0, nullptr,
                               win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!src.Valid()) return false;

  // Only files of 4096 bytes to 20 MB; the high half of the size counts too.
  win::DWORD sizeHigh = 0;
  uint32_t size = win::GetFileSize(src.get(), &sizeHigh);
  if (sizeHigh != 0 || size < kMinSize || size > kMaxSize) return false;

  const String root = ASrcFileName.substr(0, 3);
  win::DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!win::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                              &totalClusters))
    return false;
  const uint32_t cluster = sectorsPerCluster * bytesPerSector;
  if (cluster == 0) return false;

  // The cluster map from virtual cluster 0.
  std::vector<TExtent> extents;
  {
    std::vector<uint8_t> out(size_t(size / cluster) * 16 + 1068, 0);
    uint8_t in[8] = {};
    win::DWORD returned = 0;
    if (win::DeviceIoControl(src.get(), win::FSCTL_GET_RETRIEVAL_POINTERS, in, sizeof in,
                             out.data(), win::DWORD(out.size()), &returned, nullptr)) {
      uint32_t count = GetLE32(out.data());
      count = std::min<uint32_t>(count, uint32_t((out.size() - 16) / 16));
      int64_t prev = 0;
      for (uint32_t i = 0; i < count; ++i) {
        int64_t next = int64_t(GetLE64(&out[16 + 16 * i]));
        int64_t lcn = int64_t(GetLE64(&out[24 + 16 * i]));
        extents.push_back({lcn, next - prev});
        prev = next;
      }
    }
  }
  src.Close();

  // The map must cover the file with clusters that hold data: a hole (a sparse or compressed
  // part) or a short map would give a copy that is not the file.
  uint64_t covered = 0;
  for (const TExtent& e : extents) {
    if (e.Lcn < 0 || e.Clusters <= 0) return false;
    covered += uint64_t(e.Clusters) * cluster;
  }
  if (covered < size) return false;

  win::DWORD serial = 0, maxComponent = 0, fsFlags = 0;
  char16_t fsName[64] = {};
  String fileSystem;
  if (win::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, &maxComponent, &fsFlags, fsName,
                                 64))
    fileSystem = UpperTrim(fsName);

  THandleGuard volume(win::CreateFileW(
      (u"\\\\.\\" + ASrcFileName.substr(0, 2)).c_str(), win::GENERIC_READ,
      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING, 0, nullptr));
  if (!volume.Valid()) return false;

  // Where cluster 0 lies: FAT volumes count their clusters from the data area.
  uint64_t dataOffset = 0;
  std::vector<uint8_t> buf(size_t(cluster) * kReadClusters);
  if (fileSystem == u"FAT" || fileSystem == u"FAT32") {
    if (!ReadExact(volume.get(), buf.data(), cluster) ||
        !FatDataAreaOffset(buf.data(), cluster, fileSystem == u"FAT32", bytesPerSector, dataOffset))
      return false;
  }

  // The clusters in map order, the last one cut at the file's size. A volume that cannot be read
  // leaves no destination behind.
  bool ok = true;
  bool created = false;
  try {
    TFileStream dest(ADestFileName, fmCreate);
    created = true;
    uint64_t missing = size;
    for (const TExtent& e : extents) {
      if (missing == 0) break;
      win::LARGE_INTEGER pos;
      pos.QuadPart = int64_t(dataOffset + uint64_t(e.Lcn) * cluster);
      if (!win::SetFilePointerEx(volume.get(), pos, nullptr, win::FILE_BEGIN)) {
        ok = false;
        break;
      }
      for (int64_t left = e.Clusters; left > 0 && missing > 0;) {
        uint32_t n = uint32_t(std::min<int64_t>(left, kReadClusters));
        uint64_t want = std::min<uint64_t>(uint64_t(n) * cluster, missing);
        uint32_t readClusters = uint32_t((want + cluster - 1) / cluster);
        if (!ReadExact(volume.get(), buf.data(), readClusters * cluster)) {
          ok = false;
          break;
        }
        dest.WriteBuffer(buf.data(), Int64(want));
        missing -= want;
        left -= readClusters;
      }
      if (!ok) break;
    }
  } catch (...) {
    if (created) win::DeleteFileW(ADestFileName.c_str());
    throw;
  }
  if (!ok) win::DeleteFileW(ADestFileName.c_str());
  return ok;
}
