/*
 * Loads a 32-bit PE image into memory in its file layout and answers questions about it.
 * LoadPEFile and LoadMemImage both fill FS and hand over to Parse, which decodes the headers and
 * sections or drops the image again. The import, export and relocation walks start from a data
 * directory, turn its RVA into an offset in FS through the section table and then read the raw
 * bytes there. Loading must therefore succeed before the other calls give useful answers.
 * ExecuteReallocation changes the bytes in FS, so later reads see the rebased image.
 */
#include "engine/zPELoader.h"

#include <algorithm>
#include <cstring>

#include "platform/WinTypes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

constexpr Cardinal kMinMemImage = 100;
constexpr uint64_t kMaxFileSize = 512ull * 1024 * 1024;  // larger files are not loaded
constexpr Cardinal kMaxImportDirSize = 100000;
// An image that declares more sections than this still loads, but with an empty section list.
constexpr unsigned kMaxSections = 1000;
constexpr size_t kMaxNameLength = 4096;
// Work limits of one table walk, far above any real image: a crafted file whose entries all
// point at the same long names must not keep the walk busy for long.
constexpr uint64_t kNameBudget = 64ull * 1024 * 1024;
constexpr unsigned kMaxImportDescriptors = 65536;
constexpr uint64_t kMaxThunks = 1000000;

}  // namespace

// Offsets count from the PE signature, so the file header proper begins at 4. The decoders do no
// bounds checks; Parse makes sure the bytes are there first.
_IMAGE_FILE_HEADER DecodeImageFileHeader(const uint8_t* p) {
  _IMAGE_FILE_HEADER h;
  h.PE_Segnature = GetLE32(p);
  h.Machine = GetLE16(p + 4);
  h.NumberOfSections = GetLE16(p + 6);
  h.TimeDateStamp = GetLE32(p + 8);
  h.PointerToSymbolTable = GetLE32(p + 12);
  h.NumberOfSymbols = GetLE32(p + 16);
  h.SizeOfOptionalHeader = GetLE16(p + 20);
  h.Characteristics = GetLE16(p + 22);
  return h;
}

_IMAGE_OPTIONAL_HEADER DecodeImageOptionalHeader(const uint8_t* p) {
  _IMAGE_OPTIONAL_HEADER h;
  h.Magic = GetLE16(p);
  h.MajorLinkerVersion = p[2];
  h.MinorLinkerVersion = p[3];
  h.SizeOfCode = GetLE32(p + 4);
  h.SizeOfInitializedData = GetLE32(p + 8);
  h.SizeOfUninitializedData = GetLE32(p + 12);
  h.AddressOfEntryPoint = GetLE32(p + 16);
  h.BaseOfCode = GetLE32(p + 20);
  h.BaseOfData = GetLE32(p + 24);
  h.ImageBase = GetLE32(p + 28);
  h.SectionAlignment = GetLE32(p + 32);
  h.FileAlignment = GetLE32(p + 36);
  h.MajorOperatingSystemVersion = GetLE16(p + 40);
  h.MinorOperatingSystemVersion = GetLE16(p + 42);
  h.MajorImageVersion = GetLE16(p + 44);
  h.MinorImageVersion = GetLE16(p + 46);
  h.MajorSubsystemVersion = GetLE16(p + 48);
  h.MinorSubsystemVersion = GetLE16(p + 50);
  h.Win32VersionValue = GetLE32(p + 52);
  h.SizeOfImage = GetLE32(p + 56);
  h.SizeOfHeaders = GetLE32(p + 60);
  h.CheckSum = GetLE32(p + 64);
  h.Subsystem = GetLE16(p + 68);
  h.DllCharacteristics = GetLE16(p + 70);
  h.SizeOfStackReserve = GetLE32(p + 72);
  h.SizeOfStackCommit = GetLE32(p + 76);
  h.SizeOfHeapReserve = GetLE32(p + 80);
  h.SizeOfHeapCommit = GetLE32(p + 84);
  h.LoaderFlags = GetLE32(p + 88);
  h.NumberOfRvaAndSizes = GetLE32(p + 92);
  // All sixteen slots are read whatever NumberOfRvaAndSizes says. They start at 96 and take 8
  // bytes each, which ends the block at 96 + 128 = 224, the size Parse checks for.
  for (int i = 0; i < 16; ++i) {
    h.DataDirectory[i].VirtualAddress = GetLE32(p + 96 + 8 * i);
    h.DataDirectory[i].Size = GetLE32(p + 100 + 8 * i);
  }
  return h;
}

TImageSectionHeader DecodeImageSectionHeader(const uint8_t* p) {
  TImageSectionHeader s;
  // A name that fills all eight bytes has no closing zero, so ObjName must not be used as a C
  // string.
  std::memcpy(s.ObjName, p, 8);
  s.VirtSize = GetLE32(p + 8);
  s.VirtRVA = GetLE32(p + 12);
  s.PhSize = GetLE32(p + 16);
  s.PhOffset = GetLE32(p + 20);
  std::memcpy(s.Reserved, p + 24, 12);
  s.Characteristics = GetLE32(p + 36);
  return s;
}

int TPEImportList::IndexOf(const String& ADLLName) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i].first, ADLLName)) return int(i);
  return -1;
}

// Adds a line without looking for an existing one of the same name. The returned reference stays
// valid while more lines are added, because each list has its own heap block and growing the
// vector moves just the pointers. Clear ends its life.
TStringList& TPEImportList::Add(const String& ADLLName) {
  items_.emplace_back(ADLLName, std::make_unique<TStringList>());
  return *items_.back().second;
}

int TPEExportList::IndexOf(const String& AName) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i].first, AName)) return int(i);
  return -1;
}

TPEImageLoader::TPEImageLoader() = default;

TPEImageLoader::~TPEImageLoader() {
  PELoaded = false;
  ImageSections.clear();
  FS.Clear();
}

bool TPEImageLoader::UnLoadPEFile() {
  FS.Clear();
  ImageSections.clear();
  PE_Header_Rel = 0;
  ImageFileHeader = _IMAGE_FILE_HEADER();
  ImageOptionalHeader = _IMAGE_OPTIONAL_HEADER();
  PELoaded = false;
  return true;
}

bool TPEImageLoader::LoadPEFile(const String& APEFileName) {
  // The old image goes first, so a failed load leaves nothing loaded rather than the previous
  // file.
  UnLoadPEFile();
  try {
    TFileStream f(APEFileName, fmOpenRead | fmShareDenyNone);
    const Int64 size = f.Size();
    // Tested before the content is read, so an oversized file costs no memory.
    if (size < 0 || uint64_t(size) > kMaxFileSize) return false;
    FS.LoadFromStream(f);
  } catch (const std::exception&) {
    UnLoadPEFile();
    return false;
  }
  return Parse();
}

// The bytes are copied, so the caller may free ABuf afterwards. ABuf must not point into this
// loader's own FS, which is emptied before the copy. A null or too small buffer is turned down
// before that, and the image loaded earlier then stays.
bool TPEImageLoader::LoadMemImage(const void* ABuf, Cardinal Size) {
  if (!ABuf || Size < kMinMemImage) return false;
  UnLoadPEFile();
  FS.SetSize(Size);
  std::memcpy(FS.Memory(), ABuf, Size);
  return Parse();
}

// Checks the size before each decoding step, and each refusal unloads everything, so no
// half-filled headers remain after a false result.
bool TPEImageLoader::Parse() {
  const uint64_t size = uint64_t(FS.Bytes().size());
  const uint8_t* m = FS.Memory();
  auto refuse = [this] {
    UnLoadPEFile();
    return false;
  };
  if (size < 64) return refuse();
  PE_Header_Rel = GetLE32(m + 60);
  // Widened to 64 bits so that a huge stored offset cannot wrap in the sums below and pass the
  // size tests.
  const uint64_t pe = PE_Header_Rel;
  if (pe + 24 > size) return refuse();
  ImageFileHeader = DecodeImageFileHeader(m + pe);
  if (ImageFileHeader.PE_Segnature != 0x4550) return refuse();
  // 248 is the 24 bytes of signature and file header plus the 224 bytes of optional header.
  if (pe + 248 > size) return refuse();
  ImageOptionalHeader = DecodeImageOptionalHeader(m + pe + 24);

  ImageSections.clear();
  // The table follows the optional header at its stored size, not at a fixed 224. With the
  // signature at 128 and a size of 224 it starts at 376, and three sections end at 496.
  const uint64_t table = pe + ImageFileHeader.SizeOfOptionalHeader + 24;
  const unsigned n = ImageFileHeader.NumberOfSections;
  // A table that does not fit is skipped but the load still succeeds. RVA lookups then find no
  // section, so imports, exports and rebasing answer false.
  if (n <= kMaxSections && table + 40ull * n <= size) {
    ImageSections.reserve(n);
    for (unsigned i = 0; i < n; ++i)
      ImageSections.push_back(DecodeImageSectionHeader(m + table + 40ull * i));
  }
  // The image is never made executable (SetupPageProtect refuses), so loading does not ask for it.
  PELoaded = true;
  return true;
}

// Tests the range in memory, VirtSize, and not the size in the file. A section at 0x1000 with size
// 0x200 holds 0x11FF but not 0x1200. The first match wins when sections overlap, and an RVA in the
// headers before the first section gives -1.
Integer TPEImageLoader::GetSectionByRVA(Cardinal RVA) const {
  if (!PELoaded) return -1;
  for (size_t i = 0; i < ImageSections.size(); ++i) {
    const TImageSectionHeader& s = ImageSections[i];
    if (s.VirtRVA <= RVA && uint64_t(RVA) < uint64_t(s.VirtRVA) + s.VirtSize) return Integer(i);
  }
  return -1;
}

Integer TPEImageLoader::GetSectionByName(const String& AName) const {
  if (!PELoaded) return -1;
  const String want = UpperCase(Trim(AName));
  for (size_t i = 0; i < ImageSections.size(); ++i) {
    const char* raw = ImageSections[i].ObjName;
    // Stops at the first zero or after eight bytes, so a full-length name is not read past its
    // field.
    const size_t len = size_t(std::find(raw, raw + 8, '\0') - raw);
    if (UpperCase(Trim(AnsiToString(std::string_view(raw, len)))) == want) return Integer(i);
  }
  return -1;
}

// RVA 0x1234 in a section at RVA 0x1000 stored at offset 0x400 gives 0x634. The result is not
// compared with PhSize or with the image size, so a caller must bound it before reading.
Cardinal TPEImageLoader::GetPhAddByRVA(Cardinal RVA, Cardinal ASectionId) const {
  if (ASectionId >= ImageSections.size()) return 0;
  const TImageSectionHeader& s = ImageSections[ASectionId];
  return RVA + s.PhOffset - s.VirtRVA;
}

// Zero stands for "no section", so callers here that must tell the cases apart ask GetSectionByRVA
// first.
Cardinal TPEImageLoader::GetPhAddByRVA(Cardinal RVA) const {
  const Integer i = GetSectionByRVA(RVA);
  return i < 0 ? 0 : GetPhAddByRVA(RVA, Cardinal(i));
}

// Answers false when nothing was changed, which includes an image already at the wanted base. The
// patches are made in place in FS.
bool TPEImageLoader::ExecuteReallocation(Cardinal AImageBase) {
  if (!PELoaded || ImageSections.empty()) return false;
  const _IMAGE_DATA_DIRECTORY dir = ImageOptionalHeader.DataDirectory[5];
  if (dir.Size == 0 || dir.VirtualAddress == 0) return false;
  const Integer sec = GetSectionByRVA(dir.VirtualAddress);
  if (sec < 0) return false;
  // A move downwards works through unsigned wrap: from 0x400000 to 0x350000 the delta is
  // 0xFFF50000, and 0x401000 plus that gives 0x351000.
  const Cardinal delta = AImageBase - ImageOptionalHeader.ImageBase;
  if (delta == 0) return false;

  uint8_t* m = FS.Memory();
  const uint64_t size = uint64_t(FS.Bytes().size());
  uint64_t pos = GetPhAddByRVA(dir.VirtualAddress, Cardinal(sec));
  const uint64_t end = std::min(pos + dir.Size, size);
  while (pos + 8 <= end) {
    const Cardinal pageRVA = GetLE32(m + pos);
    const Cardinal blockSize = GetLE32(m + pos + 4);
    // The size includes the 8-byte block header. A smaller value would let the walk stand still or
    // reread the same bytes, so it ends here.
    if (blockSize < 8) break;
    const Integer pageSec = GetSectionByRVA(pageRVA);
    if (pageSec >= 0) {
      const uint64_t page = GetPhAddByRVA(pageRVA, Cardinal(pageSec));
      // An odd trailing byte is dropped, and a block that claims to run past the directory is cut
      // at its end. A block size of 12 holds two entries.
      const uint64_t entriesEnd = std::min(pos + 8 + uint64_t(blockSize - 8) / 2 * 2, end);
      for (uint64_t e = pos + 8; e + 2 <= entriesEnd; e += 2) {
        const Word entry = GetLE16(m + e);
        if ((entry >> 12) == 0) continue;  // padding
        // The low twelve bits are the offset within the page: entry 0x3124 patches the four bytes
        // at page + 0x124.
        const uint64_t at = page + (entry & 0xFFF);
        if (at + 4 > size) continue;
        PutLE32(m + at, GetLE32(m + at) + delta);
      }
    }
    // Moves on by the stored size even when the page lies in no section, so one stray block does
    // not stop the rest.
    pos += blockSize;
  }
  // The image now stands at its new base; a second rebase to the same base changes nothing.
  ImageOptionalHeader.ImageBase = AImageBase;
  // The base is stored 28 bytes into the optional header, which follows the 24 bytes of signature
  // and file header. Writing it here keeps FS in step with the decoded header.
  if (uint64_t(PE_Header_Rel) + 24 + 32 <= size) PutLE32(m + PE_Header_Rel + 24 + 28, AImageBase);
  return true;
}

// Lowers budget by the window offered to the search. The window is at most what is left, so the
// unsigned budget cannot wrap below zero; once it is used up every call fails, and the table walks
// test for that. out is untouched on failure.
bool TPEImageLoader::ReadName(uint64_t offset, uint64_t end, String& out, uint64_t& budget) const {
  end = std::min<uint64_t>(end, uint64_t(FS.Bytes().size()));
  if (offset >= end) return false;
  const uint64_t avail = std::min<uint64_t>({end - offset, kMaxNameLength + 1, budget});
  const uint8_t* p = FS.Memory() + offset;
  const void* z = std::memchr(p, 0, size_t(avail));
  budget -= avail;
  if (!z) return false;
  out = AnsiToString(std::string_view(reinterpret_cast<const char*>(p),
                                      size_t(static_cast<const uint8_t*>(z) - p)));
  return true;
}

// AList is emptied first, so a false result leaves it empty. The directory size is just held to a
// limit; the walk itself ends at a descriptor without a name or at the end of the image.
bool TPEImageLoader::GetImportTable(TPEImportList& AList) const {
  FreeImportTable(AList);
  if (!PELoaded) return false;
  const _IMAGE_DATA_DIRECTORY dir = ImageOptionalHeader.DataDirectory[1];
  if (dir.VirtualAddress == 0) return false;
  const Integer sec = GetSectionByRVA(dir.VirtualAddress);
  if (sec < 0 || dir.Size > kMaxImportDirSize) return false;

  const uint8_t* m = FS.Memory();
  const uint64_t size = uint64_t(FS.Bytes().size());
  uint64_t budget = kNameBudget, thunks = 0;
  uint64_t desc = GetPhAddByRVA(dir.VirtualAddress, Cardinal(sec));
  for (unsigned count = 0; desc + 20 <= size; desc += 20, ++count) {
    // A descriptor is 20 bytes, with the RVA of the DLL name at offset 12.
    const Cardinal nameRVA = GetLE32(m + desc + 12);
    if (nameRVA == 0) break;
    if (count >= kMaxImportDescriptors || budget == 0) {
      FreeImportTable(AList);
      return false;
    }
    const Integer nameSec = GetSectionByRVA(nameRVA);
    String dll;
    if (nameSec < 0 || !ReadName(GetPhAddByRVA(nameRVA, Cardinal(nameSec)), size, dll, budget))
      continue;  // a name outside the image: nothing to list
    TStringList& functions = AList.Add(dll);
    // A nonzero time stamp at offset 4 marks a bound image, whose table at offset 16 may hold
    // final addresses in place of name references. The untouched lookup table at offset 0 is used
    // then.
    const Cardinal thunkRVA =
        GetLE32(m + desc + 4) != 0 ? GetLE32(m + desc) : GetLE32(m + desc + 16);
    const Integer thunkSec = GetSectionByRVA(thunkRVA);
    // The DLL stays listed with no functions.
    if (thunkSec < 0) continue;
    for (uint64_t t = GetPhAddByRVA(thunkRVA, Cardinal(thunkSec)); t + 4 <= size; t += 4) {
      const Cardinal thunk = GetLE32(m + t);
      if (thunk == 0) break;
      // thunks counts across all DLLs, so many descriptors that share one long table still reach
      // the limit. The list is dropped whole rather than returned in part.
      if (++thunks > kMaxThunks || budget == 0) {
        FreeImportTable(AList);
        return false;
      }
      if (thunk & 0x80000000u) continue;  // by ordinal
      // The reference points at a two-byte hint, and the name follows it.
      const Integer hintSec = GetSectionByRVA(thunk + 2);
      String fn;
      if (hintSec >= 0 && ReadName(GetPhAddByRVA(thunk + 2, Cardinal(hintSec)), size, fn, budget))
        functions.Add(fn);
    }
  }
  return true;
}

void TPEImageLoader::FreeImportTable(TPEImportList& AList) { AList.Clear(); }

bool TPEImageLoader::ImportFunctionExists(const TPEImportList& AList, const String& ADLLName,
                                          const String& AFunctionName) {
  // A missing DLL must be answered before Functions is called, because -1 is no valid index there.
  const int i = AList.IndexOf(LowerCase(Trim(ADLLName)));
  if (i < 0) return false;
  return AList.Functions(i).IndexOf(LowerCase(Trim(AFunctionName))) >= 0;
}

// Lists exports that have a name; those reachable by ordinal alone are left out. The whole
// directory must lie in the image, since the tables and names are read relative to its start and
// bounded by its size.
bool TPEImageLoader::GetExportTable(TPEExportList& AList) const {
  AList.Clear();
  if (!PELoaded) return false;
  const _IMAGE_DATA_DIRECTORY dir = ImageOptionalHeader.DataDirectory[0];
  if (dir.Size == 0 || dir.VirtualAddress == 0) return false;
  const Integer sec = GetSectionByRVA(dir.VirtualAddress);
  if (sec < 0) return false;
  const uint64_t start = GetPhAddByRVA(dir.VirtualAddress, Cardinal(sec));
  const uint64_t size = dir.Size;
  if (start > uint64_t(FS.Bytes().size()) || uint64_t(FS.Bytes().size()) - start < size)
    return false;
  if (size < 40) return false;  // not even the directory itself
  const uint8_t* r = FS.Memory() + start;

  const Cardinal count = GetLE32(r + 24);
  // Turns RVAs into offsets within the directory. For a directory at 0x5000, 0x5028 becomes 0x28,
  // while 0x4FF0 wraps to 0xFFFFFFF0, so the single test against size rejects addresses on both
  // sides.
  const Cardinal funcs = GetLE32(r + 28) - dir.VirtualAddress;
  const Cardinal names = GetLE32(r + 32) - dir.VirtualAddress;
  const Cardinal ords = GetLE32(r + 36) - dir.VirtualAddress;
  if (funcs >= size || names >= size || ords >= size) return false;
  if (uint64_t(names) + 4ull * count > size) return false;

  uint64_t budget = kNameBudget;
  for (Cardinal i = 0; i < count; ++i) {
    const Cardinal nameAt = GetLE32(r + names + 4ull * i) - dir.VirtualAddress;
    if (nameAt >= size) continue;
    if (uint64_t(ords) + 2ull * i + 2 > size) continue;
    // Names and functions are matched through the ordinal table: if the word for name i is 5, its
    // function RVA is at funcs + 20. An entry that points outside the directory is skipped and the
    // others are kept.
    const uint64_t func = funcs + 4ull * GetLE16(r + ords + 2ull * i);
    if (func + 4 > size) continue;
    if (budget == 0) {
      AList.Clear();
      return false;
    }
    String name;
    if (!ReadName(start + nameAt, start + size, name, budget)) continue;
    AList.Add(name, GetLE32(r + func));
  }
  return true;
}

bool TPEImageLoader::SetupPageProtect() {
  win::SetLastError(win::ERROR_NOT_SUPPORTED);
  return false;
}

bool TPEImageLoader::DWordIsReallocated(Cardinal) const { return true; }
