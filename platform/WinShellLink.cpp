/*
 * Reads Windows shortcut files and works out the path they point to. LoadShellLink checks and
 * reads the file, and ParseShellLink walks its bytes: a fixed header, then the optional sections
 * its flags announce, in a fixed order, each moving the position on to the next. ReadIdList and
 * ReadLinkInfo fill separate path fields of ShellLinkData, and ShellLinkTargetPath later picks one
 * of them by priority. Offsets and sizes come from the file, so they are checked against the
 * bounds before the bytes are read.
 */
#include "platform/WinShellLink.h"

#include <vector>

#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"

namespace platform {

namespace {

constexpr size_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum : uint32_t {
  HasLinkTargetIDList = 0x1,
  HasLinkInfo = 0x2,
  HasName = 0x4,
  HasRelativePath = 0x8,
  HasWorkingDir = 0x10,
  HasArguments = 0x20,
  HasIconLocation = 0x40,
  IsUnicode = 0x80,
  ForceNoLinkInfo = 0x100,
};

constexpr uint32_t kEnvironmentBlock = 0xA0000001;
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr uint32_t kFileEntryExtension = 0xBEEF0004;

// A bounded view of the file's bytes.
class Bytes {
 public:
  // Holds just the pointer, so the buffer must outlive the view.
  Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  size_t size() const { return n_; }
  // Written as a subtraction because pos + len could wrap. With 100 bytes, position 90 and length
  // 20, the test is 20 <= 10 and fails.
  bool Has(size_t pos, size_t len) const { return pos <= n_ && len <= n_ - pos; }
  // U16, U32 and At check nothing themselves; call Has for the range first.
  uint16_t U16(size_t pos) const { return GetLE16(d_ + pos); }
  uint32_t U32(size_t pos) const { return GetLE32(d_ + pos); }
  const uint8_t* At(size_t pos) const { return d_ + pos; }

  // A zero-terminated 8-bit text starting at pos and ending before end; false without terminator.
  bool Ansi(size_t pos, size_t end, String& out) const {
    if (end > n_ || pos >= end) return false;
    for (size_t i = pos; i < end; ++i)
      if (d_[i] == 0) {
        out = AnsiToString(std::string_view(reinterpret_cast<const char*>(d_ + pos), i - pos));
        return true;
      }
    return false;
  }
  // A zero-terminated UTF-16 text starting at pos and ending before end.
  bool Wide(size_t pos, size_t end, String& out) const {
    if (end > n_ || pos >= end) return false;
    String s;
    // i + 1 < end keeps both bytes of a character inside the range, so an odd last byte is
    // ignored. Without a terminator, out stays unchanged.
    for (size_t i = pos; i + 1 < end; i += 2) {
      char16_t c = char16_t(U16(i));
      if (c == 0) {
        out = std::move(s);
        return true;
      }
      s.push_back(c);
    }
    return false;
  }

 private:
  const uint8_t* d_;
  size_t n_;
};

// The link information block at pos (its size field included).
bool ReadLinkInfo(const Bytes& b, size_t pos, size_t size, ShellLinkData& out) {
  // 0x1C bytes cover the fixed fields read below, up to the suffix offset at 24.
  if (size < 0x1C || !b.Has(pos, size)) return false;
  const size_t end = pos + size;
  const uint32_t headerSize = b.U32(pos + 4);
  if (headerSize < 0x1C || headerSize > size) return false;
  const uint32_t flags = b.U32(pos + 8);
  const uint32_t localOff = b.U32(pos + 16);
  const uint32_t netOff = b.U32(pos + 20);
  const uint32_t suffixOff = b.U32(pos + 24);
  uint32_t localOffW = 0, suffixOffW = 0;
  // The offsets of the UTF-16 texts exist just in the longer header: 0x24 is 36 bytes, which takes
  // in the fields at 28 and 32.
  if (headerSize >= 0x24) {
    localOffW = b.U32(pos + 28);
    suffixOffW = b.U32(pos + 32);
  }
  String suffix;
  // A UTF-16 offset takes precedence over the 8-bit one. If its text is bad the whole block is
  // refused, without trying the 8-bit text.
  if (suffixOffW != 0) {
    if (suffixOffW >= size || !b.Wide(pos + suffixOffW, end, suffix)) return false;
  } else if (suffixOff != 0) {
    if (suffixOff >= size || !b.Ansi(pos + suffixOff, end, suffix)) return false;
  }
  if (flags & 0x1) {  // volume id and local base path
    String base;
    if (localOffW != 0) {
      if (localOffW >= size || !b.Wide(pos + localOffW, end, base)) return false;
    } else {
      if (localOff == 0 || localOff >= size || !b.Ansi(pos + localOff, end, base)) return false;
    }
    // The base carries its own separator: "C:\Docs\" and "a.txt" give "C:\Docs\a.txt".
    out.localPath = base + suffix;
  }
  if (flags & 0x2) {  // common network relative link
    if (netOff == 0 || netOff >= size || !b.Has(pos + netOff, 0x14)) return false;
    const size_t link = pos + netOff;
    const uint32_t linkSize = b.U32(link);
    if (linkSize < 0x14 || linkSize > end - link) return false;
    const uint32_t nameOff = b.U32(link + 8);
    String name;
    bool ok = false;
    // A name offset beyond the 0x14 fixed bytes shows that the UTF-16 offset fields lie in
    // between. Here, unlike for the local path, a bad UTF-16 name falls back to the 8-bit one.
    if (nameOff > 0x14 && linkSize >= 0x1C) {
      const uint32_t nameOffW = b.U32(link + 0x14);
      ok = nameOffW != 0 && nameOffW < linkSize && b.Wide(link + nameOffW, link + linkSize, name);
    }
    if (!ok)
      ok = nameOff != 0 && nameOff < linkSize && b.Ansi(link + nameOff, link + linkSize, name);
    if (!ok) return false;
    out.networkPath = suffix.empty() ? name : name + u"\\" + suffix;
  }
  return true;
}

// The long name of a file-system item's extension block, when the item has one.
bool ExtensionLongName(const Bytes& b, size_t pos, size_t end, String& out) {
  // The block starts at an even position, so an odd end of the short name is rounded up.
  if (pos & 1) ++pos;
  if (!b.Has(pos, 8) || pos + 8 > end) return false;
  const size_t extSize = b.U16(pos);
  const uint16_t version = b.U16(pos + 2);
  if (extSize < 8 || extSize > end - pos || b.U32(pos + 4) != kFileEntryExtension) return false;
  // The long name's offset grows with the block's version: 18 + 2 = 20 for version 3, and 18 + 18
  // + 2 + 4 + 4 = 46 for version 9.
  size_t off = 18;
  if (version >= 7) off += 18;
  if (version >= 3) off += 2;
  if (version >= 9) off += 4;
  if (version >= 8) off += 4;
  if (off >= extSize) return false;
  return b.Wide(pos + off, pos + extSize, out) && !out.empty();
}

// The target's item list: a drive item followed by file-system items gives a path.
void ReadIdList(const Bytes& b, size_t pos, size_t size, ShellLinkData& out) {
  const size_t end = pos + size;
  String path;
  bool drive = false;
  while (pos + 2 <= end) {
    const size_t itemSize = b.U16(pos);
    // A zero size ends the list and keeps the path built so far. The returns below drop it
    // instead: idListPath stays empty, but the parse of the link goes on.
    if (itemSize == 0) break;
    // An item's size counts its own two bytes, so 3 is the least that still holds the type byte.
    if (itemSize < 3 || itemSize > end - pos) return;
    const size_t itemEnd = pos + itemSize;
    const uint8_t type = *b.At(pos + 2);
    if ((type & 0x70) == 0x20) {  // a drive: "C:\"
      String d;
      if (!b.Ansi(pos + 3, itemEnd, d) || d.size() < 2 || d[1] != u':') return;
      if (d.back() != u'\\') d.push_back(u'\\');
      path = d;
      drive = true;
    } else if ((type & 0x70) == 0x30) {  // a folder or file
      if (!drive) return;
      const size_t nameAt = pos + 2 + 12;
      String shortName;
      size_t after = 0;
      // This bit tells a UTF-16 short name from an 8-bit one: type 0x36 has it, 0x32 does not. The
      // extension block is looked for right after the name's terminator.
      if (type & 0x04) {
        if (!b.Wide(nameAt, itemEnd, shortName)) return;
        after = nameAt + (shortName.size() + 1) * 2;
      } else {
        if (!b.Ansi(nameAt, itemEnd, shortName)) return;
        after = nameAt + shortName.size() + 1;
      }
      String longName;
      const String& name = ExtensionLongName(b, after, itemEnd, longName) ? longName : shortName;
      if (name.empty()) return;
      // The drive already ends in a backslash, so one is added just between names: "C:\", "Docs"
      // and "a.txt" become "C:\Docs\a.txt".
      if (!path.empty() && path.back() != u'\\') path.push_back(u'\\');
      path += name;
    } else if (!drive && (type == 0x1F || type == 0x2E)) {
      // the root (My Computer or another shell folder): drives follow
    } else {
      return;  // not a file-system path
    }
    pos = itemEnd;
  }
  if (drive) out.idListPath = path;
}

}  // namespace

bool ParseShellLink(const uint8_t* AData, size_t ASize, ShellLinkData& AOut) {
  // Results are gathered in a local and moved to AOut at the very end, so a refused link leaves
  // AOut empty.
  AOut = ShellLinkData();
  if (!AData || ASize < kHeaderSize) return false;
  const Bytes b(AData, ASize);
  if (b.U32(0) != kHeaderSize) return false;
  for (size_t i = 0; i < 16; ++i)
    if (AData[4 + i] != kLinkClsid[i]) return false;
  const uint32_t flags = b.U32(0x14);
  size_t pos = kHeaderSize;
  ShellLinkData out;

  if (flags & HasLinkTargetIDList) {
    if (!b.Has(pos, 2)) return false;
    // This size leaves out its own two bytes, so pos moves past them first. The link information's
    // size below includes its four bytes, so there pos stays at the field.
    const size_t size = b.U16(pos);
    pos += 2;
    if (!b.Has(pos, size)) return false;
    ReadIdList(b, pos, size, out);
    pos += size;
  }
  if (flags & HasLinkInfo) {
    if (!b.Has(pos, 4)) return false;
    const size_t size = b.U32(pos);
    if (!b.Has(pos, size)) return false;
    // With ForceNoLinkInfo the block's contents are ignored, but it is still stepped over so that
    // the strings after it are found.
    if (!(flags & ForceNoLinkInfo) && !ReadLinkInfo(b, pos, size, out)) return false;
    pos += size;
  }
  const bool unicode = flags & IsUnicode;
  auto readString = [&](uint32_t flag, String* target) {
    if (!(flags & flag)) return true;
    if (!b.Has(pos, 2)) return false;
    const size_t count = b.U16(pos);
    pos += 2;
    // The count is in characters and no terminator is stored: a count of 5 takes 10 bytes in
    // UTF-16 and 5 otherwise.
    const size_t bytes = unicode ? count * 2 : count;
    if (!b.Has(pos, bytes)) return false;
    String s;
    if (unicode) {
      s.reserve(count);
      for (size_t i = 0; i < count; ++i) s.push_back(char16_t(b.U16(pos + 2 * i)));
    } else {
      s = AnsiToString(std::string_view(reinterpret_cast<const char*>(b.At(pos)), count));
    }
    pos += bytes;
    if (target) *target = std::move(s);
    return true;
  };
  // Each call moves pos, so the order must be that of the file. The icon location is read without
  // being kept, because the extra blocks start after it.
  if (!readString(HasName, &out.description) || !readString(HasRelativePath, &out.relativePath) ||
      !readString(HasWorkingDir, &out.workingDir) || !readString(HasArguments, &out.arguments) ||
      !readString(HasIconLocation, nullptr))
    return false;

  // Extra data blocks; a damaged tail ends the walk without spoiling what was read.
  while (b.Has(pos, 4)) {
    const size_t blockSize = b.U32(pos);
    // A size below 8 cannot hold the size and signature. Stopping there also keeps a size of 0
    // from looping forever.
    if (blockSize < 8 || !b.Has(pos, blockSize)) break;
    if (b.U32(pos + 4) == kEnvironmentBlock && blockSize >= kEnvironmentBlockSize) {
      String target;
      // The 8-bit text takes 260 bytes from offset 8, the UTF-16 one 520 bytes from 268, ending at
      // 788, which is the 0x314 checked above. The 8-bit text is used when the UTF-16 one is empty
      // or has no terminator.
      if (!b.Wide(pos + 268, pos + 268 + 520, target) || target.empty())
        b.Ansi(pos + 8, pos + 8 + 260, target);
      out.envTarget = target;
    }
    pos += blockSize;
  }
  AOut = std::move(out);
  return true;
}

bool LoadShellLink(const String& AFileName, ShellLinkData& AOut) {
  AOut = ShellLinkData();
  win::WIN32_FILE_ATTRIBUTE_DATA info;
  if (!win::GetFileAttributesExW(AFileName.c_str(), win::GetFileExInfoStandard, &info))
    return false;
  if (info.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return false;
  // Checked before reading so that a huge file is not loaded, and again on the bytes read, since
  // the file can change in between.
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxShellLinkSize) return false;
  TBytes bytes;
  if (!ReadFileBytes(AFileName, bytes) || bytes.size() > kMaxShellLinkSize) return false;
  return ParseShellLink(bytes.data(), bytes.size(), AOut);
}

String ShellLinkTargetPath(const ShellLinkData& AData, win::DWORD AFlags) {
  // The network path goes first if the caller asks for it; otherwise it comes after the local path
  // and the item list. The environment target is the last resort.
  if ((AFlags & win::SLGP_UNCPRIORITY) && !AData.networkPath.empty()) return AData.networkPath;
  if (!AData.localPath.empty()) return AData.localPath;
  if (!AData.idListPath.empty()) return AData.idListPath;
  if (!AData.networkPath.empty()) return AData.networkPath;
  if (AData.envTarget.empty() || (AFlags & win::SLGP_RAWPATH)) return AData.envTarget;
  std::vector<char16_t> buf(1024, u'\0');
  const win::DWORD n =
      win::ExpandEnvironmentStringsW(AData.envTarget.c_str(), buf.data(), win::DWORD(buf.size()));
  // The call returns the length needed, terminator included. On failure, or when more than 1024
  // characters are needed, the unexpanded text is returned.
  if (n == 0 || n > buf.size()) return AData.envTarget;
  return String(buf.data());
}

}  // namespace platform
