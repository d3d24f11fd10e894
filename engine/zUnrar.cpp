#include "engine/zUnrar.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/zLibArchive.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"

TProcAddress RAROpenArchiveExProc = nullptr;
TProcAddress RARCloseArchiveProc = nullptr;
TProcAddress RARReadHeaderExProc = nullptr;
TProcAddress RARProcessFileProc = nullptr;

namespace {

// ---- our implementation of the four entry points, over libarchive ----------------------------

constexpr size_t kBlock = 64 * 1024;
constexpr Int64 kSfxWindow = 1 << 20;  // where a self-extractor's archive may begin
constexpr size_t kMaxBlocks = 1000000;

struct RarSizes {
  UInt64 packed = 0, unpacked = 0;
  Cardinal unpVer = 0, method = 0;
  Cardinal redirType = 0;  // RAR 5: the member stands for another one (a link, a copy)
  String redirName;
  Cardinal split = 0;  // RHDF_SPLITBEFORE, RHDF_SPLITAFTER: the member spans volumes
};

struct RarHandle {
  std::unique_ptr<TFileStream> file;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kBlock);  // what the read callback hands out
  std::vector<uint8_t> out = std::vector<uint8_t>(kBlock);  // member bytes (libarchive may hand
                                                            // back pointers into buf)
  struct archive* a = nullptr;
  bool pending = false;  // a header was read and not yet processed
  bool regular = false;
  bool sizeKnown = false;
  bool encrypted = false;
  UInt64 size = 0;
  std::vector<RarSizes> sizes;  // packed and unpacked sizes of the file headers, in order
  Int64 base = 0;               // where the archive begins (after a self-extractor's program)
  size_t next = 0;
  ~RarHandle() {
    if (a) qarchive::archive_read_free(a);
  }
};

std::vector<std::unique_ptr<RarHandle>>& Handles() {
  static std::vector<std::unique_ptr<RarHandle>> handles;
  return handles;
}

RarHandle* Find(void* h) {
  for (auto& p : Handles())
    if (p.get() == h) return p.get();
  return nullptr;
}

la_ssize_t ReadCb(struct archive*, void* data, const void** out) {
  auto* h = static_cast<RarHandle*>(data);
  try {
    *out = h->buf.data();
    return la_ssize_t(h->file->Read(h->buf.data(), Int64(h->buf.size())));
  } catch (...) {
    return -1;
  }
}

la_int64_t SeekCb(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* h = static_cast<RarHandle*>(data);
  try {
    const Int64 pos = whence == SEEK_SET   ? h->base + offset
                      : whence == SEEK_CUR ? h->file->Seek(0, soCurrent) + offset
                                           : h->file->Size() + offset;
    if (pos < h->base) return ARCHIVE_FATAL;
    return h->file->Seek(pos, soBeginning) - h->base;
  } catch (...) {
    return ARCHIVE_FATAL;
  }
}

la_int64_t SkipCb(struct archive*, void* data, la_int64_t request) {
  auto* h = static_cast<RarHandle*>(data);
  try {
    const Int64 pos = h->file->Seek(0, soCurrent), size = h->file->Size();
    const Int64 n = std::max<Int64>(0, std::min<Int64>(request, size - pos));
    h->file->Seek(pos + n, soBeginning);
    return n;
  } catch (...) {
    return 0;
  }
}

// Reads n bytes at pos; false when the file has fewer.
bool ReadAt(TStream& s, Int64 pos, uint8_t* out, size_t n) {
  s.Seek(pos, soBeginning);
  size_t got = 0;
  while (got < n) {
    const Int64 r = s.Read(out + got, Int64(n - got));
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool ReadVInt(const uint8_t* p, size_t n, size_t& at, UInt64& v) {
  v = 0;
  for (int shift = 0; shift < 64 && at < n; shift += 7) {
    const uint8_t b = p[at++];
    v |= UInt64(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The file-system redirection record (type 5) of a RAR 5 file header's extra area: what kind of
// link or copy the member is and the name it points at (UTF-8).
void ReadRedirection(const uint8_t* p, size_t n, RarSizes& out) {
  size_t at = 0;
  while (at < n) {
    UInt64 size = 0, type = 0;
    if (!ReadVInt(p, n, at, size) || size == 0 || size > n - at) return;
    const size_t end = at + size_t(size);
    if (!ReadVInt(p, end, at, type)) return;
    if (type == 5) {
      UInt64 redir = 0, flags = 0, length = 0;
      if (!ReadVInt(p, end, at, redir) || !ReadVInt(p, end, at, flags) ||
          !ReadVInt(p, end, at, length) || length > end - at || redir == 0 || redir > 5)
        return;
      out.redirType = Cardinal(redir);
      out.redirName =
          UTF8ToString(std::string(reinterpret_cast<const char*>(p + at), size_t(length)));
      return;
    }
    at = end;
  }
}

// The packed and unpacked sizes of every file header, read from the block list (RAR 4 and
// RAR 5), for the bomb guard: libarchive tells only the unpacked size. Stops quietly at the
// first block it cannot read; the list is then shorter and the rest count as unknown.
std::vector<RarSizes> ScanRarSizes(TStream& s, Int64& base) {
  std::vector<RarSizes> out;
  base = 0;
  try {
    const Int64 size = s.Size();
    std::vector<uint8_t> head(size_t(std::min<Int64>(size, kSfxWindow)));
    if (!ReadAt(s, 0, head.data(), head.size())) return out;
    Int64 pos = -1;
    bool v5 = false;
    for (size_t i = 0; i + 8 <= head.size(); ++i)
      if (std::memcmp(&head[i], "Rar!\x1a\x07", 6) == 0 && (head[i + 6] == 0 || head[i + 6] == 1)) {
        v5 = head[i + 6] == 1;
        base = Int64(i);
        pos = Int64(i) + (v5 ? 8 : 7);
        break;
      }
    if (pos < 0) return out;
    uint8_t h[64];
    for (size_t blocks = 0; blocks < kMaxBlocks && pos < size; ++blocks) {
      const size_t n = size_t(std::min<Int64>(sizeof h, size - pos));
      if (!ReadAt(s, pos, h, n)) break;
      if (!v5) {
        if (n < 7) break;
        const uint8_t type = h[2];
        const Word flags = GetLE16(h + 3), hsize = GetLE16(h + 5);
        if (hsize < 7) break;
        UInt64 data = 0;
        if (type == 0x74) {
          if (n < 32) break;
          UInt64 packed = GetLE32(h + 7), unp = GetLE32(h + 11);
          if ((flags & 0x100) && n >= 40) {
            packed |= UInt64(GetLE32(h + 32)) << 32;
            unp |= UInt64(GetLE32(h + 36)) << 32;
          }
          out.push_back({packed, unp, h[24], h[25], 0, String(),
                         Cardinal((flags & 0x01 ? RHDF_SPLITBEFORE : 0) |
                                  (flags & 0x02 ? RHDF_SPLITAFTER : 0))});
          data = packed;
        } else if (flags & 0x8000) {
          if (n < 11) break;
          data = GetLE32(h + 7);
        }
        if (type == 0x7B) break;
        pos += Int64(hsize) + Int64(std::min<UInt64>(data, UInt64(size)));
      } else {
        size_t at = 4;
        UInt64 hsize = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!ReadVInt(h, n, at, hsize) || hsize == 0 || hsize > UInt64(size)) break;
        const size_t bodyStart = at;
        if (!ReadVInt(h, n, at, type) || !ReadVInt(h, n, at, flags)) break;
        if ((flags & 1) && !ReadVInt(h, n, at, extra)) break;
        if ((flags & 2) && !ReadVInt(h, n, at, data)) break;
        if (type == 2) {
          UInt64 fileFlags = 0, unp = 0, attr = 0, info = 0;
          if (!ReadVInt(h, n, at, fileFlags) || !ReadVInt(h, n, at, unp)) break;
          // The compression information: after the attributes, the time and the CRC when given.
          Cardinal method = 0;
          if (ReadVInt(h, n, at, attr)) {
            if (fileFlags & 2) at += 4;
            if (fileFlags & 4) at += 4;
            if (at < n && ReadVInt(h, n, at, info)) method = 0x30 + Cardinal((info >> 7) & 7);
          }
          RarSizes sizes{data,
                         unp,
                         50,
                         method,
                         0,
                         String(),
                         Cardinal((flags & 0x08 ? RHDF_SPLITBEFORE : 0) |
                                  (flags & 0x10 ? RHDF_SPLITAFTER : 0))};
          // The extra area closes the header: a redirection record there makes the member a
          // link to, or a copy of, another one.
          if ((flags & 1) && extra > 0 && extra <= hsize && extra <= 65536) {
            std::vector<uint8_t> area(static_cast<size_t>(extra));
            if (ReadAt(s, pos + Int64(bodyStart) + Int64(hsize - extra), area.data(), area.size()))
              ReadRedirection(area.data(), area.size(), sizes);
          }
          out.push_back(std::move(sizes));
        }
        if (type == 5) break;
        pos += Int64(bodyStart) + Int64(hsize) + Int64(std::min<UInt64>(data, UInt64(size)));
      }
    }
  } catch (...) {
  }
  return out;
}

void* AdapterOpen(TRAROpenArchiveDataEx* d) {
  if (!d) return nullptr;
  if (!d->ArcName || d->OpenMode != RAR_OM_EXTRACT) {
    d->OpenResult = ERAR_EOPEN;
    return nullptr;
  }
  auto h = std::make_unique<RarHandle>();
  try {
    h->file = std::make_unique<TFileStream>(String(d->ArcName), fmOpenRead | fmShareDenyNone);
  } catch (...) {
    d->OpenResult = ERAR_EOPEN;
    return nullptr;
  }
  // The archive is read from its signature on, so that a self-extractor's program of any size
  // is passed over.
  h->sizes = ScanRarSizes(*h->file, h->base);
  h->file->Seek(h->base, soBeginning);
  h->a = qarchive::archive_read_new();
  if (!h->a) {
    d->OpenResult = ERAR_NO_MEMORY;
    return nullptr;
  }
  qarchive::archive_read_support_format_rar(h->a);
  qarchive::archive_read_support_format_rar5(h->a);
  qarchive::archive_read_set_callback_data(h->a, h.get());
  qarchive::archive_read_set_read_callback(h->a, ReadCb);
  qarchive::archive_read_set_seek_callback(h->a, SeekCb);
  qarchive::archive_read_set_skip_callback(h->a, SkipCb);
  if (qarchive::archive_read_open1(h->a) != ARCHIVE_OK) {
    d->OpenResult = ERAR_BAD_ARCHIVE;
    return nullptr;
  }
  d->OpenResult = ERAR_SUCCESS;
  d->CmtSize = 0;
  d->CmtState = 0;
  if (d->CmtBuf && d->CmtBufSize) d->CmtBuf[0] = 0;
  void* handle = h.get();
  Handles().push_back(std::move(h));
  return handle;
}

int AdapterClose(void* hArcData) {
  auto& all = Handles();
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it->get() == hArcData) {
      all.erase(it);
      return ERAR_SUCCESS;
    }
  return ERAR_BAD_ARCHIVE;
}

int AdapterReadHeader(void* hArcData, RARHeaderDataEx* hd) {
  RarHandle* h = Find(hArcData);
  if (!h || !hd) return ERAR_BAD_ARCHIVE;
  *hd = RARHeaderDataEx();
  h->pending = false;
  struct archive_entry* e = nullptr;
  const int r = qarchive::archive_read_next_header(h->a, &e);
  if (r == ARCHIVE_EOF) return ERAR_END_ARCHIVE;
  if (r < ARCHIVE_WARN) return ERAR_BAD_DATA;
  String name;
  if (const char* u = qarchive::archive_entry_pathname_utf8(e))
    name = UTF8ToString(u);
  else if (const char* m = qarchive::archive_entry_pathname(e))
    name = AnsiToString(m);
  const size_t n = std::min<size_t>(name.size(), 1023);
  std::copy(name.begin(), name.begin() + Int64(n), hd->FileNameW);
  h->regular =
      qarchive::archive_entry_filetype(e) == AE_IFREG || qarchive::archive_entry_filetype(e) == 0;
  h->sizeKnown = qarchive::archive_entry_size_is_set(e);
  h->size = h->sizeKnown ? UInt64(qarchive::archive_entry_size(e)) : 0;
  h->encrypted = qarchive::archive_entry_is_data_encrypted(e);
  UInt64 unp = h->size, packed = h->size;
  if (!h->regular) {
    unp = packed = 0;
    hd->Flags |= RHDF_DIRECTORY;
  } else if (!h->sizeKnown) {
    unp = packed = ~UInt64(0);  // unknown: larger than any budget
  }
  // The packed size from the block list, when the next file header there is this member.
  String redirName;
  Cardinal listed = 0;  // what the block list says the member stands for
  if (h->next < h->sizes.size()) {
    const RarSizes& s = h->sizes[h->next++];
    if (h->regular && h->sizeKnown && s.unpacked == unp) {
      packed = s.packed;
      hd->UnpVer = s.unpVer;
      hd->Method = s.method;
      hd->Flags |= s.split;
    } else if (s.redirType) {
      listed = s.redirType;
      redirName = s.redirName;
    }
  }
  if (h->regular && !h->sizeKnown && listed) hd->RedirType = listed;
  // A link to a member before it (a copy, when the block list says so, is read from that member).
  if (const char* link = qarchive::archive_entry_hardlink_utf8(e)) {
    hd->RedirType = listed == RAR_REDIR_FILECOPY ? RAR_REDIR_FILECOPY : RAR_REDIR_HARDLINK;
    if (redirName.empty() || hd->RedirType == RAR_REDIR_HARDLINK) redirName = UTF8ToString(link);
  }
  // A symbolic link or junction names a path; it holds no member's bytes.
  if (qarchive::archive_entry_filetype(e) == AE_IFLNK) {
    hd->RedirType = listed >= RAR_REDIR_UNIXSYMLINK && listed <= RAR_REDIR_JUNCTION
                        ? listed
                        : RAR_REDIR_UNIXSYMLINK;
    if (const char* target = qarchive::archive_entry_symlink_utf8(e))
      redirName = UTF8ToString(target);
    const size_t k = std::min<size_t>(redirName.size(), 1023);
    std::copy(redirName.begin(), redirName.begin() + Int64(k), hd->RedirNameW);
  }
  // A link or copy holds no bytes of its own: it stands for the member it names.
  if (hd->RedirType == RAR_REDIR_HARDLINK || hd->RedirType == RAR_REDIR_FILECOPY) {
    unp = packed = 0;
    const size_t k = std::min<size_t>(redirName.size(), 1023);
    std::copy(redirName.begin(), redirName.begin() + Int64(k), hd->RedirNameW);
  }
  if (h->encrypted) hd->Flags |= RHDF_ENCRYPTED;
  hd->UnpSize = Cardinal(unp);
  hd->UnpSizeHigh = Cardinal(unp >> 32);
  hd->PackSize = Cardinal(packed);
  hd->PackSizeHigh = Cardinal(packed >> 32);
  h->pending = true;
  return ERAR_SUCCESS;
}

int AdapterProcessFile(void* hArcData, int operation, const char16_t*, const char16_t* destName) {
  RarHandle* h = Find(hArcData);
  if (!h || !h->pending) return ERAR_BAD_DATA;
  h->pending = false;
  if (operation != RAR_EXTRACT)
    return qarchive::archive_read_data_skip(h->a) == ARCHIVE_OK ? 0 : ERAR_BAD_DATA;
  if (!h->regular) return ERAR_SUCCESS;
  if (h->encrypted) return ERAR_MISSING_PASSWORD;
  // Only a destination file that the caller names: a member's own name never chooses a path.
  if (!destName) return ERAR_ECREATE;
  win::HANDLE f = win::CreateFileW(reinterpret_cast<win::LPCWSTR>(destName), win::GENERIC_WRITE, 0,
                                   nullptr, win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return ERAR_ECREATE;
  int result = ERAR_SUCCESS;
  UInt64 written = 0;
  for (;;) {
    const la_ssize_t n = qarchive::archive_read_data(h->a, h->out.data(), h->out.size());
    if (n < 0) {
      result = ERAR_BAD_DATA;
      break;
    }
    if (n == 0) break;
    // Never more than the header announced.
    if (h->sizeKnown && written + UInt64(n) > h->size) {
      result = ERAR_BAD_DATA;
      break;
    }
    win::DWORD done = 0;
    if (!win::WriteFile(f, h->out.data(), win::DWORD(n), &done, nullptr) || done != win::DWORD(n)) {
      result = ERAR_EWRITE;
      break;
    }
    written += UInt64(n);
  }
  win::CloseHandle(f);
  if (result == ERAR_SUCCESS && h->sizeKnown && written != h->size) result = ERAR_BAD_DATA;
  return result;
}

template <typename F>
TProcAddress Proc(F f) {
  return reinterpret_cast<TProcAddress>(f);
}

}  // namespace

std::vector<TImportItem> RarImportTable() {
  std::vector<TImportItem> t(4);
  t[0].Name = "RAROpenArchiveEx";
  t[0].PProcVar = &RAROpenArchiveExProc;
  t[0].Adapter = Proc(static_cast<TRAROpenArchiveEx>(AdapterOpen));
  t[1].Name = "RARCloseArchive";
  t[1].PProcVar = &RARCloseArchiveProc;
  t[1].Adapter = Proc(static_cast<TRARCloseArchive>(AdapterClose));
  t[2].Name = "RARReadHeaderEx";
  t[2].PProcVar = &RARReadHeaderExProc;
  t[2].Adapter = Proc(static_cast<TRARReadHeaderEx>(AdapterReadHeader));
  t[3].Name = "RARProcessFile";
  t[3].PProcVar = &RARProcessFileProc;
  t[3].Adapter = Proc(static_cast<TRARProcessFile>(AdapterProcessFile));
  return t;
}

void ClearRarEntryPoints() {
  RAROpenArchiveExProc = RARCloseArchiveProc = RARReadHeaderExProc = RARProcessFileProc = nullptr;
}

// ---- TUnrarArchive ---------------------------------------------------------------------------

TUnrarArchive::TUnrarArchive(const String& AFileName) : FFileName(AFileName) {}

TUnrarArchive::~TUnrarArchive() { CloseArchive(); }

bool TUnrarArchive::OpenArchive() {
  if (!RAROpenArchiveExProc) return false;
  CloseArchive();
  std::vector<char> comment(kRarCommentBufSize, 0);
  TRAROpenArchiveDataEx d;
  d.ArcName = FFileName.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  d.CmtBuf = comment.data();
  d.CmtBufSize = kRarCommentBufSize;
  hArcData = reinterpret_cast<TRAROpenArchiveEx>(RAROpenArchiveExProc)(&d);
  return hArcData != nullptr && d.OpenResult == 0;
}

Integer TUnrarArchive::ReadHeader(RARHeaderDataEx& HeaderData) {
  if (!hArcData || !RARReadHeaderExProc) return -1;
  return reinterpret_cast<TRARReadHeaderEx>(RARReadHeaderExProc)(hArcData, &HeaderData);
}

Integer TUnrarArchive::SkipFile() {
  if (!hArcData || !RARProcessFileProc) return -1;
  return reinterpret_cast<TRARProcessFile>(RARProcessFileProc)(hArcData, RAR_SKIP, nullptr,
                                                               nullptr);
}

Integer TUnrarArchive::ExtractFile(const String& AFileName) {
  if (!hArcData || !RARProcessFileProc) return -1;
  return reinterpret_cast<TRARProcessFile>(RARProcessFileProc)(hArcData, RAR_EXTRACT, nullptr,
                                                               AFileName.c_str());
}

bool TUnrarArchive::CloseArchive() {
  if (hArcData && RARCloseArchiveProc)
    reinterpret_cast<TRARCloseArchive>(RARCloseArchiveProc)(hArcData);
  hArcData = nullptr;
  return true;
}
