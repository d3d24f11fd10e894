/*
 * Answers two related questions about a drive: which clusters hold a file, and what bytes lie at a
 * position of the raw volume. On a simulated machine both go through one SimVolume per drive, kept
 * in g_volumes, so a cluster number from RetrievalPointers can be read back through a stream from
 * OpenRawVolume. A file's bytes enter that volume when its map is first requested, so the map has
 * to be asked for before the raw read. On the host the map comes from FIEMAP and the bytes from
 * the block device under /dev. DeviceReadFile and DeviceSeek keep the position of either kind of
 * stream under its lock, and errors travel as Windows error numbers.
 */
#include "platform/WinVolume.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "platform/Faults.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"

namespace platform {

using namespace win;

namespace {

// A piece of a file's map. Its length is nextVcn minus the nextVcn of the piece before it: {3,
// 100} then {5, -1} puts clusters 0 to 2 at 100 to 102 and makes 3 and 4 a hole.
struct Extent {
  int64_t nextVcn = 0;
  int64_t lcn = 0;  // -1: a hole (no clusters on the volume)
};

// ---- the in-memory volume of a simulated machine ----

class SimVolume {
 public:
  char16_t letter = u'C';
  uint32_t cluster = 4096;
  uint32_t sector = 512;
  uint64_t totalClusters = 0;
  uint64_t dataOffset = 0;  // where cluster 0 begins
  uint32_t fragments = 1;
  std::vector<String> sparseNames;  // files laid out with a hole
  TBytes boot;                      // the bytes before the data area (at least one cluster)

  // Guards runs, nextLcn and files. The other fields are set in SimVolumeOf before the volume is
  // published and are only read afterwards.
  std::mutex mu;
  // The runs do not overlap, because LayoutOf takes new clusters from nextLcn upwards; the step
  // back in ReadAt relies on it.
  std::map<int64_t, TBytes> runs;  // first cluster -> bytes of one extent
  int64_t nextLcn = 0;

  // The time and size seen when the map was made; a difference in either one makes the map stale.
  struct Layout {
    int64_t mtime = 0;
    uint64_t size = 0;
    std::vector<Extent> extents;
  };
  // Two host paths with the same device and inode, such as hard links, share a layout.
  std::map<std::pair<uint64_t, uint64_t>, Layout> files;  // by device and inode

  uint64_t Size() const { return dataOffset + totalClusters * uint64_t(cluster); }

  // The cluster map of a host file, laid out on first request (again after the file changed).
  uint32_t LayoutOf(const std::string& host, std::vector<Extent>& out) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 6;  // ERROR_INVALID_HANDLE
    std::lock_guard<std::mutex> g(mu);
    auto key = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
    auto it = files.find(key);
    // Whole nanoseconds, so that a second write within the same second can still be noticed.
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (it != files.end() && it->second.mtime == mtime && it->second.size == uint64_t(st.st_size)) {
      out = it->second.extents;
      return 0;
    }
    TBytes data;
    {
      std::ifstream f(host, std::ios::binary);
      if (!f) return 5;  // ERROR_ACCESS_DENIED
      data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    Layout l;
    l.mtime = mtime;
    l.size = data.size();
    // Rounded up to whole clusters: 4097 bytes at 4096 a cluster give 2. An empty file gives 0 and
    // keeps an empty map.
    uint64_t n = (data.size() + cluster - 1) / cluster;
    if (n) {
      // No more pieces than clusters, so that no piece is empty. The remainder goes to the first
      // ones: 10 clusters in 3 pieces become 4, 3 and 3.
      uint64_t parts = std::min<uint64_t>(std::max<uint32_t>(fragments, 1), n);
      std::vector<uint64_t> lens(parts, n / parts);
      for (uint64_t i = 0; i < n % parts; ++i) ++lens[i];
      // Later pieces lie at lower clusters, one filler cluster between them, so that a reader
      // must follow the map rather than read on from the first cluster.
      std::vector<int64_t> starts(parts);
      int64_t at = nextLcn;
      // Runs from the last piece to the first. With nextLcn 16 and lengths 4, 3, 3 the starts
      // become 24, 20 and 16, and the fillers fall on 28, 23 and 19.
      for (uint64_t i = parts; i-- > 0;) {
        starts[i] = at;
        at += int64_t(lens[i]) + 1;
      }
      bool sparse = false;
      String leaf = UTF8ToString(host.substr(host.rfind('/') + 1));
      for (const String& s : sparseNames) sparse = sparse || SameName(s, leaf);
      int64_t vcn = 0;
      uint64_t pos = 0;
      for (uint64_t i = 0; i < parts; ++i) {
        TBytes bytes(lens[i] * cluster, 0xAB);  // slack past the file's end reads as 0xAB
        uint64_t take = std::min<uint64_t>(bytes.size(), data.size() - pos);
        std::copy(data.begin() + int64_t(pos), data.begin() + int64_t(pos + take), bytes.begin());
        pos += take;
        vcn += int64_t(lens[i]);
        // The hole is the last piece; a file laid out in one piece is therefore a hole as a whole.
        // Its bytes are not stored, but its place on the volume stays reserved.
        bool hole = sparse && (i == parts - 1);
        l.extents.push_back({vcn, hole ? -1 : starts[i]});
        if (!hole) runs[starts[i]] = std::move(bytes);
        TBytes filler(cluster, 0xCC);
        runs[starts[i] + int64_t(lens[i])] = std::move(filler);
      }
      nextLcn = at + 1;
    }
    // Replaces the map of a changed file. The runs of the earlier map stay, so cluster numbers
    // already handed out still read the earlier bytes.
    files[key] = l;
    out = l.extents;
    return 0;
  }

  // Builds the answer in layers: zeros first, then the boot area, then the stored runs that cross
  // the range. A position at or past the end gives 0 bytes without an error.
  uint32_t ReadAt(uint64_t pos, uint8_t* buf, uint32_t n, uint32_t& done) {
    done = 0;
    uint64_t size = Size();
    if (pos >= size) return 0;
    n = uint32_t(std::min<uint64_t>(n, size - pos));
    // Clusters that no run covers, a reserved hole for instance, keep these zeros.
    std::memset(buf, 0, n);
    uint64_t end = pos + n;
    if (pos < boot.size()) {
      uint64_t k = std::min<uint64_t>(end, boot.size()) - pos;
      std::memcpy(buf, boot.data() + pos, size_t(k));
    }
    std::lock_guard<std::mutex> g(mu);
    if (end > dataOffset) {
      // A read that begins before the data area starts its search at cluster 0.
      int64_t firstCl = pos > dataOffset ? int64_t((pos - dataOffset) / cluster) : 0;
      // upper_bound finds the first run that starts after the cluster; the one before it may still
      // cover it. With runs at 16 (3 clusters) and 19, cluster 17 finds 19 and steps back to 16.
      auto it = runs.upper_bound(firstCl);
      if (it != runs.begin()) --it;
      for (; it != runs.end(); ++it) {
        uint64_t rs = dataOffset + uint64_t(it->first) * cluster;
        uint64_t re = rs + it->second.size();
        if (rs >= end) break;
        // The overlap of run and request. It is empty when the run stepped back to ends before
        // pos.
        uint64_t a = std::max(rs, pos), b = std::min(re, end);
        if (a < b) std::memcpy(buf + (a - pos), it->second.data() + (a - rs), size_t(b - a));
      }
    }
    done = n;
    return 0;
  }
};

std::mutex g_volMu;
// By machine instance and folded letter. Nothing removes an entry, so cluster numbers stay valid
// across later opens.
std::map<std::pair<uint64_t, char16_t>, std::shared_ptr<SimVolume>> g_volumes;

// A file system of another name gets the NTFS boot sector in SimVolumeOf.
bool IsFat(const String& fs) { return SameName(fs, u"FAT") || SameName(fs, u"FAT32"); }

// The in-memory volume of a drive of the current simulated machine; nullptr when machine.ini does
// not mark the drive raw ("<letter>.Raw=1" in [Volumes]).
std::shared_ptr<SimVolume> SimVolumeOf(char16_t letter) {
  Machine& m = Current();
  letter = FoldChar(letter);
  const Volume* v = m.FindVolume(letter);
  auto ini = SimIni::Of(m);
  if (!v || !ini) return nullptr;
  const String l(1, letter);
  int64_t raw = 0;
  String rawText;
  if (!ini->Get(u"Volumes", l + u".Raw", rawText)) return nullptr;
  String f = FoldName(rawText);
  raw = (f == u"1" || f == u"Y" || f == u"YES" || f == u"TRUE" || f == u"ON");
  if (!raw) return nullptr;

  // Held from the lookup to the insertion. Two threads could otherwise build two volumes for one
  // drive, with cluster numbers that do not agree.
  std::lock_guard<std::mutex> g(g_volMu);
  auto key = std::make_pair(m.instanceId, letter);
  if (auto it = g_volumes.find(key); it != g_volumes.end()) return it->second;

  auto vol = std::make_shared<SimVolume>();
  vol->letter = letter;
  String root = l + u":\\";
  DWORD spc = 8, bps = 512, freeCl = 0, total = 0;
  if (win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &freeCl, &total)) {
    vol->cluster = spc * bps;
    vol->sector = bps;
  }
  // At least 1,048,576 clusters, which is 4 GiB at 4096 bytes each, even when the drive reports
  // less.
  vol->totalClusters = std::max<uint64_t>(total, 1u << 20);
  vol->fragments =
      uint32_t(std::clamp<int64_t>(ini->Num(u"Volumes", l + u".Fragments", 1), 1, 4096));
  String sparse = ini->Str(u"Volumes", l + u".Sparse");
  // Splits at semicolons. After the last name b is the text's length, so a passes it and the loop
  // ends; empty names are dropped.
  for (size_t a = 0; a <= sparse.size();) {
    size_t b = sparse.find(u';', a);
    if (b == String::npos) b = sparse.size();
    String name = sparse.substr(a, b - a);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    while (!name.empty() && name.front() == u' ') name.erase(0, 1);
    if (!name.empty()) vol->sparseNames.push_back(name);
    a = b + 1;
  }

  const String& fs = v->fileSystem;
  TBytes sec0(vol->sector, 0);
  // The boot sector's fields must agree with the geometry used here, since a raw reader computes
  // positions from them.
  PutLE16(&sec0[11], uint16_t(vol->sector));
  sec0[13] = uint8_t(std::min<uint32_t>(vol->cluster / vol->sector, 255));
  if (IsFat(fs)) {
    bool fat32 = SameName(fs, u"FAT32");
    uint32_t reserved = uint32_t(ini->Num(u"Volumes", l + u".ReservedSectors", fat32 ? 32 : 1));
    uint32_t fats = uint32_t(ini->Num(u"Volumes", l + u".FATs", 2));
    uint32_t fatSize = uint32_t(ini->Num(u"Volumes", l + u".FATSize", 64));
    uint32_t rootEntries = uint32_t(ini->Num(u"Volumes", l + u".RootEntries", fat32 ? 0 : 512));
    sec0[0] = 0xEB, sec0[1] = 0x58, sec0[2] = 0x90;
    std::memcpy(&sec0[3], "MSDOS5.0", 8);
    PutLE16(&sec0[14], uint16_t(reserved));
    sec0[16] = uint8_t(fats);
    PutLE16(&sec0[17], uint16_t(rootEntries));
    sec0[21] = 0xF8;
    // FAT32 keeps the table size in 32 bits at offset 36 and leaves the 16-bit field at 22 zero.
    if (fat32)
      PutLE32(&sec0[36], fatSize);
    else
      PutLE16(&sec0[22], uint16_t(fatSize));
    // With the FAT defaults and 512-byte sectors: 512 entries of 32 bytes fill 32 sectors, and 32
    // + 1 + 2 * 64 = 161 sectors put cluster 0 at byte 82432.
    uint64_t rootSectors = (uint64_t(rootEntries) * 32 + vol->sector - 1) / vol->sector;
    vol->dataOffset = (rootSectors + reserved + uint64_t(fats) * fatSize) * vol->sector;
    vol->nextLcn = 3;
  } else {
    sec0[0] = 0xEB, sec0[1] = 0x52, sec0[2] = 0x90;
    std::memcpy(&sec0[3], "NTFS    ", 8);
    vol->dataOffset = 0;
    vol->nextLcn = 16;
  }
  if (sec0.size() >= 512) sec0[510] = 0x55, sec0[511] = 0xAA;
  // The boot area: the boot sector, then file-system tables (here a filler that no file holds).
  vol->boot.assign(std::max<uint64_t>(vol->dataOffset, vol->cluster), 0xEE);
  std::copy(sec0.begin(), sec0.end(), vol->boot.begin());
  if (vol->dataOffset == 0) vol->boot.resize(std::min<size_t>(vol->boot.size(), vol->cluster));
  // Stored last, when the volume is complete.
  g_volumes[key] = vol;
  return vol;
}

// Made anew for each open: the position belongs to the handle, while the volume is shared and kept
// alive by the pointer.
class SimVolumeStream : public DeviceStream {
 public:
  explicit SimVolumeStream(std::shared_ptr<SimVolume> v) : vol(std::move(v)) {}
  uint32_t ReadAt(uint64_t pos, uint8_t* buf, uint32_t n, uint32_t& done) override {
    return vol->ReadAt(pos, buf, n, done);
  }
  uint64_t Size() const override { return vol->Size(); }
  std::shared_ptr<SimVolume> vol;
};

// ---- the host's block devices ----

class BlockDeviceStream : public DeviceStream {
 public:
  // The stream owns the descriptor that OpenRawVolume hands it.
  ~BlockDeviceStream() override {
    if (fd >= 0) close(fd);
  }
  uint32_t ReadAt(uint64_t pos, uint8_t* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    while (done < n) {
      // pread takes the position as an argument and may return less than asked, hence the loop.
      // When an error follows some good reads, done still counts those bytes.
      ssize_t k = pread(fd, buf + done, n - done, off_t(pos + done));
      if (k < 0) {
        if (errno == EINTR) continue;
        return 23;  // ERROR_CRC: the device could not be read
      }
      if (k == 0) break;
      done += uint32_t(k);
    }
    return 0;
  }
  uint64_t Size() const override { return size; }
  int fd = -1;
  uint64_t size = 0;
};

// "/dev/<name>" of a block device number, from sysfs; empty when there is none.
std::string BlockDevicePath(dev_t dev) {
  if (major(dev) == 0) return {};  // tmpfs, overlay and other file systems without a device
  std::ifstream f("/sys/dev/block/" + std::to_string(major(dev)) + ":" +
                  std::to_string(minor(dev)) + "/uevent");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 8, "DEVNAME=") == 0) {
      std::string name = line.substr(8);
      // A name with ".." could lead out of /dev.
      if (name.empty() || name.find("..") != std::string::npos) return {};
      return "/dev/" + name;
    }
  return {};
}

// File systems whose FIEMAP answers byte offsets on the volume's own block device.
bool PlainBlockFileSystem(int fd) {
  struct statfs sf;
  if (fstatfs(fd, &sf) != 0) return false;
  // Some file systems, Btrfs for one, answer FIEMAP with addresses of their own that are no
  // offsets on the device, so just the listed ones pass.
  switch (uint64_t(sf.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x4d44:      // FAT
      return true;
    default:
      return false;
  }
}

uint32_t ErrnoError(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case ENOENT:
      return 2;
    default:
      return 50;  // ERROR_NOT_SUPPORTED
  }
}

// The cluster map of a host file through FIEMAP: only for a file on the volume's own block device,
// in whole clusters of plain, stored data.
uint32_t HostLayout(const Volume& v, const std::string& host, uint32_t cluster,
                    std::vector<Extent>& out) {
  struct stat rs;
  if (stat(v.realRoot.empty() ? v.hostRoot.c_str() : v.realRoot.c_str(), &rs) != 0) return 50;
  // O_NOFOLLOW refuses a link as the last path element, and O_NONBLOCK keeps the open from waiting
  // on a pipe before the check for a regular file.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return ErrnoError(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;  // ERROR_INVALID_FUNCTION
  // A file below the root can lie on another mounted device, where its offsets would mean nothing
  // for this volume.
  if (st.st_dev != rs.st_dev || BlockDevicePath(st.st_dev).empty() || !PlainBlockFileSystem(fd))
    return 50;
  const uint64_t size = uint64_t(st.st_size);
  const uint32_t kBatch = 256;
  std::vector<uint8_t> mem(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  uint64_t logical = 0;  // bytes mapped so far
  int64_t vcn = 0;
  bool last = false;
  while (!last && logical < size) {
    // Cleared before each call: the kernel wants the reserved fields zero, and the previous batch
    // is still in the buffer.
    std::fill(mem.begin(), mem.end(), 0);
    auto* fm = reinterpret_cast<fiemap*>(mem.data());
    fm->fm_start = logical;
    fm->fm_length = ~0ull - logical;
    // Writes pending data out first, so that delayed blocks have a place on the disk.
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = kBatch;
    if (ioctl(fd, FS_IOC_FIEMAP, fm) != 0) return 50;
    if (fm->fm_mapped_extents == 0) break;
    for (uint32_t i = 0; i < fm->fm_mapped_extents; ++i) {
      const fiemap_extent& e = fm->fm_extents[i];
      // With one of these flags the physical offset is unknown or does not lead to the file's
      // plain bytes.
      const uint32_t bad = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                           FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                           FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;
      if (e.fe_flags & bad) return 50;
      // An extent must start and end on cluster borders, since the map can express nothing finer.
      if (e.fe_logical % cluster || e.fe_physical % cluster || e.fe_length % cluster) return 50;
      if (e.fe_logical < logical) return 50;
      // At 4096 bytes a cluster, an extent at 16384 after 8192 mapped bytes adds {4, -1}: clusters
      // 2 and 3 are the hole.
      if (e.fe_logical > logical) {  // a hole before this extent
        vcn += int64_t((e.fe_logical - logical) / cluster);
        out.push_back({vcn, -1});
      }
      vcn += int64_t(e.fe_length / cluster);
      // Space reserved but not yet written reads as zeros, so it is reported as a hole although it
      // has a place on the disk.
      out.push_back(
          {vcn, (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) ? -1 : int64_t(e.fe_physical / cluster)});
      logical = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
  }
  // The size in whole clusters, so 5000 bytes need 8192. Whatever the extents left uncovered
  // becomes one last hole.
  uint64_t need = (size + cluster - 1) / cluster * cluster;
  if (logical < need) {  // a hole at the end
    vcn = int64_t(need / cluster);
    out.push_back({vcn, -1});
  }
  return 0;
}

// The handle's file as a Windows path and its host path.
bool HandlePaths(win::HANDLE h, String& full, std::string& host) {
  std::vector<char16_t> buf(1024);
  DWORD n = win::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), 0);
  if (n == 0) return false;
  // A result as large as the buffer or larger is the size needed, so the call is repeated once
  // with room for it.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = win::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), 0);
    if (n == 0 || n >= buf.size()) return false;
  }
  full.assign(buf.data(), n);
  if (full.compare(0, 4, u"\\\\?\\") == 0) full.erase(0, 4);
  bool redirect = Wow64RedirectionEnabled();
  // The earlier setting is put back right after the call, before either return.
  SetWow64Redirection(false);  // the handle's path is already the real one
  ResolvedPath rp;
  uint32_t e = ResolveHostPath(full, rp);
  SetWow64Redirection(redirect);
  if (e || !rp.exists) return false;
  host = rp.host;
  return true;
}

// Finds the file's path from the handle, builds its complete map for the kind of machine, then
// copies out the part from the starting cluster on. The smallest output is 32 bytes: 16 of header
// and 16 for one extent.
uint32_t RetrievalPointers(win::HANDLE h, const uint8_t* in, uint32_t inSize, uint8_t* out,
                           uint32_t outSize, uint32_t& returned) {
  returned = 0;
  if (!in || inSize < 8) return 87;      // ERROR_INVALID_PARAMETER
  if (!out || outSize < 32) return 122;  // ERROR_INSUFFICIENT_BUFFER
  int64_t startVcn = int64_t(GetLE64(in));
  if (startVcn < 0) return 87;
  String full;
  std::string host;
  if (!HandlePaths(h, full, host)) return 6;  // ERROR_INVALID_HANDLE
  Machine& m = Current();
  if (full.size() < 3 || full[1] != u':') return 50;
  const Volume* v = m.FindVolume(full[0]);
  if (!v) return 50;
  std::vector<Extent> extents;
  if (m.kind == MachineKind::Simulated) {
    auto vol = SimVolumeOf(full[0]);
    if (!vol) return 50;
    if (uint32_t e = vol->LayoutOf(host, extents)) return e;
  } else {
    String root = String(1, v->letter) + u":\\";
    DWORD spc = 0, bps = 0;
    if (!win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, nullptr, nullptr) || !spc || !bps)
      return 50;
    if (uint32_t e = HostLayout(*v, host, spc * bps, extents)) return e;
  }
  // The extents from the one holding the starting cluster on.
  size_t first = 0;
  int64_t prev = 0;
  // For extents ending at 4, 7 and 10 and start 5, the first is passed over: the answer begins at
  // cluster 4 with the extent that ends at 7.
  while (first < extents.size() && extents[first].nextVcn <= startVcn)
    prev = extents[first++].nextVcn;
  // Also the answer for an empty file, which has no extents.
  if (first == extents.size()) return 38;  // ERROR_HANDLE_EOF
  std::memset(out, 0, 16);
  PutLE64(out + 8, uint64_t(prev));
  uint32_t fits = (outSize - 16) / 16;
  uint32_t count = 0;
  for (size_t i = first; i < extents.size() && count < fits; ++i, ++count) {
    PutLE64(out + 16 + 16 * count, uint64_t(extents[i].nextVcn));
    PutLE64(out + 24 + 16 * count, uint64_t(extents[i].lcn));
  }
  PutLE32(out, count);
  returned = 16 + 16 * count;
  // The caller goes on by passing the last NextVcn it received as the next starting cluster.
  return count < extents.size() - first ? 234 : 0;  // ERROR_MORE_DATA
}

}  // namespace

win::BOOL DeviceReadFile(DeviceStream& d, void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  if (n && !buffer) {
    win::SetLastError(998);  // ERROR_NOACCESS
    return 0;
  }
  // Covers the read and the move of the position, so that two reads on one handle do not get the
  // same bytes.
  std::lock_guard<std::mutex> g(d.mu);
  uint32_t k = 0;
  uint32_t e = d.ReadAt(d.position, static_cast<uint8_t*>(buffer), n, k);
  // Moves by what was read, even when an error cut the read short.
  d.position += k;
  if (done) *done = k;
  win::SetLastError(e);
  return e == 0;
}

win::BOOL DeviceSeek(DeviceStream& d, int64_t distance, uint32_t method, int64_t* newPos) {
  std::lock_guard<std::mutex> g(d.mu);
  // An unknown method gives -1 and is refused below. A target past the end is accepted; a
  // simulated volume then reads 0 bytes there.
  int64_t base = method == win::FILE_BEGIN     ? 0
                 : method == win::FILE_CURRENT ? int64_t(d.position)
                 : method == win::FILE_END     ? int64_t(d.Size())
                                               : -1;
  if (base < 0 || base + distance < 0) {
    win::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  d.position = uint64_t(base + distance);
  if (newPos) *newPos = int64_t(d.position);
  win::SetLastError(0);
  return 1;
}

win::HANDLE OpenRawVolume(char16_t letter, uint32_t access, uint32_t& err) {
  err = 0;
  Machine& m = Current();
  // Noted before the checks, so refused opens count too.
  if (m.faults) m.faults->NoteRawVolumeOpen();
  const Volume* v = m.FindVolume(letter);
  // The drives of this computer's folders (Volume::gate) are no volumes of the machine: the disk
  // that holds them is this computer's.
  if (!v || !v->gate.empty() || v->userView) {
    err = ERROR_FILE_NOT_FOUND;
    return win::INVALID_HANDLE_VALUE;
  }
  if (access & (win::GENERIC_WRITE | win::GENERIC_ALL | win::FILE_WRITE_DATA |
                win::FILE_APPEND_DATA | win::DELETE)) {
    err = ERROR_ACCESS_DENIED;  // raw volumes are only ever read
    return win::INVALID_HANDLE_VALUE;
  }
  if (m.kind == MachineKind::Simulated) {
    auto vol = SimVolumeOf(letter);
    if (!vol) {
      err = ERROR_NOT_SUPPORTED;
      return win::INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<SimVolumeStream>(vol));
  }
  struct stat rs;
  std::string dev;
  if (stat(v->realRoot.empty() ? v->hostRoot.c_str() : v->realRoot.c_str(), &rs) == 0)
    dev = BlockDevicePath(rs.st_dev);
  if (dev.empty()) {
    err = ERROR_NOT_SUPPORTED;
    return win::INVALID_HANDLE_VALUE;
  }
  int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    err = ErrnoError(errno);
    return win::INVALID_HANDLE_VALUE;
  }
  struct stat ds;
  // Checked on the open descriptor, so it holds for the very object that will be read.
  if (fstat(fd, &ds) != 0 || !S_ISBLK(ds.st_mode)) {
    close(fd);
    err = ERROR_NOT_SUPPORTED;
    return win::INVALID_HANDLE_VALUE;
  }
  // From here the stream's destructor closes the descriptor.
  auto obj = std::make_shared<BlockDeviceStream>();
  obj->fd = fd;
  uint64_t size = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) == 0) obj->size = size;
  return InsertHandle(obj);
}

}  // namespace platform

namespace win {

BOOL DeviceIoControl(HANDLE hDevice, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, OVERLAPPED*) {
  if (returned) *returned = 0;
  auto obj = platform::ReferenceHandle(hDevice);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint32_t done = 0, e = 0;
  // An object with control codes of its own gets every code, the retrieval pointers included.
  if (auto dev = std::dynamic_pointer_cast<platform::IoControlObject>(obj)) {
    e = dev->IoControl(code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                       outSize, done);
  } else if (code == FSCTL_GET_RETRIEVAL_POINTERS) {
    e = platform::RetrievalPointers(hDevice, static_cast<const uint8_t*>(in), inSize,
                                    static_cast<uint8_t*>(out), outSize, done);
  } else {
    e = ERROR_INVALID_FUNCTION;
  }
  // Set on failure too: with ERROR_MORE_DATA the call returns FALSE, yet the extents that fit are
  // valid.
  if (returned) *returned = done;
  SetLastError(e);
  return e == 0;
}

}  // namespace win
