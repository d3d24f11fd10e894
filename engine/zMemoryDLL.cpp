/*
 * Builds a DLL's virtual layout in a plain byte buffer from its file image, then works on that
 * buffer: relocations, imports and exports are found through RVAs, so headers and sections must be
 * copied first. Everything is collected in a local record that reaches the caller only when the
 * mapping steps have succeeded. Binding exports comes last because it writes to the caller's
 * variables and cannot fail the load. The PAGE_* values are only recorded; no protection is
 * applied to the buffer.
 */
#include "engine/zMemoryDLL.h"

#include <algorithm>
#include <cstring>

#include "engine/zPELoader.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

constexpr Cardinal kMaxSizeOfImage = 64u << 20;  // larger images are not mapped
constexpr Word kMachineI386 = 0x14C;
constexpr Word kMagicPE32 = 0x10B;
constexpr Word kFileDll = 0x2000;
constexpr Cardinal kScnNotCached = 0x04000000, kScnExecute = 0x20000000, kScnRead = 0x40000000,
                   kScnWrite = 0x80000000;
constexpr size_t kMaxName = 4096;
constexpr size_t kMaxImports = 1000000;

// A view of the mapped image: every read is checked against its size.
class TMapped {
 public:
  TMapped(uint8_t* m, Cardinal size) : m_(m), size_(size) {}
  // Comparing rva first keeps the subtraction from wrapping. U32, U16 and At do not check for
  // themselves, so a caller must have passed Has for the range.
  bool Has(uint64_t rva, uint64_t n) const { return rva <= size_ && n <= size_ - rva; }
  Cardinal U32(uint64_t rva) const { return GetLE32(m_ + rva); }
  Word U16(uint64_t rva) const { return GetLE16(m_ + rva); }
  uint8_t* At(uint64_t rva) const { return m_ + rva; }
  // A zero-terminated 8-bit name at rva; false when it has no terminator inside the image.
  bool Name(uint64_t rva, AnsiString& out) const {
    if (rva >= size_) return false;
    const size_t avail = size_t(std::min<uint64_t>(size_ - rva, kMaxName + 1));
    const void* z = std::memchr(m_ + rva, 0, avail);
    if (!z) return false;
    out.assign(reinterpret_cast<const char*>(m_ + rva),
               size_t(static_cast<const uint8_t*>(z) - (m_ + rva)));
    return true;
  }

 private:
  uint8_t* m_;
  Cardinal size_;
};

bool ApplyRelocations(const TMapped& img, const _IMAGE_DATA_DIRECTORY& dir, Cardinal delta,
                      Cardinal& applied) {
  if (dir.VirtualAddress == 0 || dir.Size == 0) return true;
  if (!img.Has(dir.VirtualAddress, dir.Size)) return false;
  uint64_t pos = dir.VirtualAddress;
  const uint64_t end = uint64_t(dir.VirtualAddress) + dir.Size;
  while (pos + 8 <= end) {
    const Cardinal page = img.U32(pos);
    const Cardinal blockSize = img.U32(pos + 4);
    // A block size under 8 would not cover its own header, and 0 would keep pos in place forever.
    if (blockSize < 8 || blockSize > end - pos) return false;
    for (uint64_t e = pos + 8; e + 2 <= pos + blockSize; e += 2) {
      // The top 4 bits are the kind, the low 12 the offset in the page: 0x3010 with page 0x1000
      // patches 32 bits at 0x1010.
      const Word entry = img.U16(e);
      const unsigned type = entry >> 12;
      const uint64_t at = uint64_t(page) + (entry & 0xFFF);
      switch (type) {
        case 0:  // padding
          continue;
        case 3:  // the whole 32-bit value
          if (!img.Has(at, 4)) return false;
          // The sum wraps at 32 bits, which makes a lower load address work: base 0x10000000
          // loaded at 0x00400000 has delta 0xF0400000, and 0x10001234 becomes 0x00401234.
          PutLE32(img.At(at), img.U32(at) + delta);
          break;
        case 1:  // the high 16 bits
          if (!img.Has(at, 2)) return false;
          PutLE16(img.At(at), Word(img.U16(at) + (delta >> 16)));
          break;
        case 2:  // the low 16 bits
          if (!img.Has(at, 2)) return false;
          PutLE16(img.At(at), Word(img.U16(at) + (delta & 0xFFFF)));
          break;
        default:  // no other kind belongs in a 32-bit image
          return false;
      }
      ++applied;
    }
    pos += blockSize;
  }
  return true;
}

bool ListImports(const TMapped& img, const _IMAGE_DATA_DIRECTORY& dir, TLibInfo& info) {
  if (dir.VirtualAddress == 0 || dir.Size == 0) return true;
  // The list ends at the descriptor with a zero name RVA; dir.Size does not limit the walk, the
  // image size does.
  for (uint64_t desc = dir.VirtualAddress;; desc += 20) {
    if (!img.Has(desc, 20)) return false;
    const Cardinal nameRVA = img.U32(desc + 12);
    if (nameRVA == 0) break;
    AnsiString lib;
    if (!img.Name(nameRVA, lib)) return false;
    const String library = AnsiToString(lib);
    bool known = false;
    for (const auto& used : info.LibsUsed) known = known || AnsiSameText(used.first, library);
    // Imported libraries are never loaded: the entry records the name with no handle.
    if (!known) info.LibsUsed.emplace_back(library, nullptr);
    const Cardinal thunks = img.U32(desc + 4) != 0 ? img.U32(desc) : img.U32(desc + 16);
    for (uint64_t t = thunks;; t += 4) {
      if (!img.Has(t, 4)) return false;
      const Cardinal thunk = img.U32(t);
      if (thunk == 0) break;
      // Several descriptors may point at the same thunks, so the image size alone would not limit
      // the number of entries.
      if (info.Imports.size() >= kMaxImports) return false;
      TLibImport imp;
      imp.Library = library;
      // The top bit marks an ordinal: 0x80000010 is ordinal 16. Otherwise the thunk is the RVA of
      // a 2-byte hint with the name behind it, hence the + 2.
      if (thunk & 0x80000000u) {
        imp.ByOrdinal = true;
        imp.Ordinal = Word(thunk & 0xFFFF);
      } else if (!img.Name(uint64_t(thunk) + 2, imp.Name)) {
        return false;
      }
      info.Imports.push_back(std::move(imp));
    }
  }
  return true;
}

void BindExports(const TMapped& img, const _IMAGE_DATA_DIRECTORY& dir, Cardinal loadAddress,
                 std::vector<TImportItem>& table) {
  // An export directory that is absent or leaves the image binds nothing and does not fail the
  // load.
  if (dir.VirtualAddress == 0 || dir.Size < 40 || !img.Has(dir.VirtualAddress, 40)) return;
  const uint64_t d = dir.VirtualAddress;
  const Cardinal functions = img.U32(d + 20), names = img.U32(d + 24);
  const Cardinal funcs = img.U32(d + 28), nameTable = img.U32(d + 32), ords = img.U32(d + 36);
  // The counts are widened before multiplying: 0x40000000 names times 4 would be 0 in 32 bits and
  // pass.
  if (!img.Has(nameTable, uint64_t(names) * 4) || !img.Has(ords, uint64_t(names) * 2) ||
      !img.Has(funcs, uint64_t(functions) * 4))
    return;
  for (Cardinal i = 0; i < names; ++i) {
    AnsiString name;
    if (!img.Name(img.U32(uint64_t(nameTable) + 4ull * i), name)) continue;
    // Entry i of the name table pairs with entry i of the ordinal table, whose value indexes the
    // function table directly, without the ordinal base.
    const Word ordinal = img.U16(uint64_t(ords) + 2ull * i);
    if (ordinal >= functions) continue;
    const Cardinal rva = img.U32(uint64_t(funcs) + 4ull * ordinal);
    for (TImportItem& item : table) {
      if (item.Name != name || !item.PProcVar) continue;
      if (rva >= dir.VirtualAddress && uint64_t(rva) < uint64_t(dir.VirtualAddress) + dir.Size) {
        // Forwarded to another library, which is never loaded: the entry stays unbound.
        img.Name(rva, item.Forward);
        continue;
      }
      if (rva == 0 || !img.Has(rva, 1)) continue;
      item.Address = loadAddress + rva;
      *item.PProcVar = item.Adapter;
    }
  }
}

}  // namespace

// Read decides between the plain and the write-copy kinds: 0xC0000040 (read, write) gives
// PAGE_READWRITE, 0x80000040 (write alone) PAGE_WRITECOPY.
Cardinal SectionProtection(Cardinal c) {
  const bool x = c & kScnExecute, r = c & kScnRead, w = c & kScnWrite;
  Cardinal p;
  if (x && r)
    p = w ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
  else if (x)
    p = w ? PAGE_EXECUTE_WRITECOPY : PAGE_EXECUTE;
  else if (r)
    p = w ? PAGE_READWRITE : PAGE_READONLY;
  else
    p = w ? PAGE_WRITECOPY : PAGE_NOACCESS;
  if (c & kScnNotCached) p |= PAGE_NOCACHE;
  return p;
}

bool LoadLibraryFromMemory(const TBytes& AImage, std::vector<TImportItem>& ATable,
                           TLibInfo& ALibInfo, Cardinal ALoadAddress) {
  ALibInfo = TLibInfo();
  // Cleared ahead of the checks, so a refused image leaves no old addresses; the variables behind
  // PProcVar keep what they held.
  for (TImportItem& item : ATable) {
    item.Address = 0;
    item.Forward.clear();
  }
  if (AImage.size() > kMaxSizeOfImage) return false;
  TPEImageLoader pe;
  if (!pe.LoadMemImage(AImage.data(), Cardinal(AImage.size()))) return false;
  const _IMAGE_FILE_HEADER& fh = pe.ImageFileHeader;
  const _IMAGE_OPTIONAL_HEADER& oh = pe.ImageOptionalHeader;
  if (fh.Machine != kMachineI386 || oh.Magic != kMagicPE32 || !(fh.Characteristics & kFileDll))
    return false;
  if (oh.SizeOfImage == 0 || oh.SizeOfImage > kMaxSizeOfImage || oh.SizeOfHeaders == 0 ||
      oh.SizeOfHeaders > oh.SizeOfImage || oh.SizeOfHeaders > AImage.size())
    return false;
  if (pe.ImageSections.size() != fh.NumberOfSections) return false;

  TLibInfo info;
  info.SizeOfImage = oh.SizeOfImage;
  info.LoadAddress = ALoadAddress ? ALoadAddress : oh.ImageBase;
  info.Delta = info.LoadAddress - oh.ImageBase;
  info.Memory.assign(oh.SizeOfImage, 0);
  std::memcpy(info.Memory.data(), AImage.data(), oh.SizeOfHeaders);
  // Sections: the larger of the two sizes is reserved (zeroed), the smaller copied.
  for (const TImageSectionHeader& s : pe.ImageSections) {
    // VirtSize 0x1800 with PhSize 0x1000 copies 0x1000 bytes and leaves 0x800 zero; a VirtSize of
    // 0 copies nothing.
    const uint64_t span = std::max(s.VirtSize, s.PhSize);
    const uint64_t copy = std::min(s.VirtSize, s.PhSize);
    if (uint64_t(s.VirtRVA) + span > oh.SizeOfImage) return false;
    if (copy && (uint64_t(s.PhOffset) + copy > AImage.size())) return false;
    if (copy) std::memcpy(info.Memory.data() + s.VirtRVA, AImage.data() + s.PhOffset, size_t(copy));
    info.Sections.push_back({s.VirtRVA, s.VirtSize, SectionProtection(s.Characteristics)});
  }
  info.EntryPoint = oh.AddressOfEntryPoint ? info.LoadAddress + oh.AddressOfEntryPoint : 0;

  const TMapped img(info.Memory.data(), oh.SizeOfImage);
  const Cardinal dirs = std::min<Cardinal>(oh.NumberOfRvaAndSizes, 16);
  const _IMAGE_DATA_DIRECTORY none;
  auto dir = [&](Cardinal i) { return i < dirs ? oh.DataDirectory[i] : none; };
  if (!ApplyRelocations(img, dir(5), info.Delta, info.RelocationsApplied)) return false;
  if (!ListImports(img, dir(1), info)) return false;
  // The entry point is never called (it would run code from the image): the library counts
  // as started, and the exports are bound to the caller's adapters.
  BindExports(img, dir(0), info.LoadAddress, ATable);
  // Stays valid only because the move hands over the block of Memory; a copied TLibInfo would
  // point into the original's buffer.
  info.ImageBase = info.Memory.data();
  ALibInfo = std::move(info);
  return true;
}

// The numeric fields keep their values, so a null ImageBase is what tells a released record. Bound
// variables stay usable, since they point at adapters and not into the image.
bool FreeLibraryFromMemory(TLibInfo& ALibInfo) {
  ALibInfo.LibsUsed.clear();
  ALibInfo.Imports.clear();
  ALibInfo.Sections.clear();
  ALibInfo.Memory.clear();
  ALibInfo.Memory.shrink_to_fit();
  ALibInfo.ImageBase = nullptr;
  ALibInfo.DllProc = nullptr;
  return true;
}
