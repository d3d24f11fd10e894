#include "engine/zQVTDecompress.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/zDBContainer.h"
#include "core/zSharedFunctions.h"
#include "engine/zCHMUnpacker.h"
#include "engine/zEmailParser.h"
#include "engine/zFileScanner.h"
#include "engine/zOLEFile.h"
#include "engine/zUnrar.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

enum ArcKind { kindZip, kindCab, kindTar };

// A member that would break a byte budget.
class EArchiveBudget : public Exception {
 public:
  EArchiveBudget(bool scanLimit)
      : Exception(scanLimit ? u"Scan size limit reached" : u"Member too large"),
        ScanLimit(scanLimit) {}
  bool ScanLimit;
};

// The line ending of a member the budget stopped: the scan's limit or the member's own size.
const char16_t* BudgetText(const EArchiveBudget& b) {
  return b.ScanLimit ? u" $QVT2004" : u" $QVT2003";
}

}  // namespace

// One nesting level: raises the kernel's level on entry and lowers it on every way out.
class TArcLevel {
 public:
  explicit TArcLevel(TQVTDecompress& d) : d_(d) {
    ++d_.FIterationLevel;
    TmpName = d_.TempFileName(d_.FIterationLevel);
  }
  ~TArcLevel() { --d_.FIterationLevel; }
  TArcLevel(const TArcLevel&) = delete;
  TArcLevel& operator=(const TArcLevel&) = delete;
  String TmpName;

 private:
  TQVTDecompress& d_;
};

// The temporary file of one member: any file of that name is removed first, then the file is
// created exclusively (never through a link). Writes are held to the member and scan budgets.
class TTempFileStream : public TStream {
 public:
  TTempFileStream(TQVTDecompress& d, const String& name) : d_(d), name_(name) {
    d_.DeleteTempFile(name_);
    h_ = win::CreateFileW(reinterpret_cast<win::LPCWSTR>(name_.c_str()), win::GENERIC_WRITE, 0,
                          nullptr, win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == win::INVALID_HANDLE_VALUE)
      throw Exception(u"Cannot create the temporary file " + name_ + u" (error " +
                      IntToStr(win::GetLastError()) + u")");
  }
  ~TTempFileStream() override { Close(); }
  void Close() {
    if (h_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(h_);
    h_ = win::INVALID_HANDLE_VALUE;
  }
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* buffer, Int64 count) override {
    if (count <= 0) return 0;
    if (written_ + count > d_.MaxMemberSize) throw EArchiveBudget(false);
    if (d_.FScanBytes + count > d_.MaxScanBytes) throw EArchiveBudget(true);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    Int64 left = count;
    while (left > 0) {
      win::DWORD n = 0;
      const win::DWORD part = win::DWORD(std::min<Int64>(left, 1 << 30));
      if (!win::WriteFile(h_, p, part, &n, nullptr) || n == 0)
        throw Exception(u"Cannot write the temporary file " + name_);
      p += n;
      left -= n;
    }
    written_ += count;
    d_.FScanBytes += count;
    return count;
  }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    if (origin == soEnd || (origin == soCurrent && offset == 0)) return written_ + offset;
    if (origin == soBeginning && offset == written_) return written_;
    throw Exception(u"Temporary member files are written in order");
  }
  Int64 Size() override { return written_; }
  Int64 Written() const { return written_; }

 private:
  TQVTDecompress& d_;
  String name_;
  win::HANDLE h_ = win::INVALID_HANDLE_VALUE;
  Int64 written_ = 0;
};

namespace {

// ---- libarchive over a TStream ---------------------------------------------------------------

struct ArcSource {
  TStream* stream = nullptr;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kCopyBlock);
};

la_ssize_t ArcRead(struct archive*, void* data, const void** out) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    *out = src->buf.data();
    return la_ssize_t(src->stream->Read(src->buf.data(), Int64(src->buf.size())));
  } catch (...) {
    return -1;
  }
}

la_int64_t ArcSeek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    const TSeekOrigin o = whence == SEEK_SET ? soBeginning : whence == SEEK_CUR ? soCurrent : soEnd;
    return src->stream->Seek(offset, o);
  } catch (...) {
    return ARCHIVE_FATAL;
  }
}

la_int64_t ArcSkip(struct archive*, void* data, la_int64_t request) {
  auto* src = static_cast<ArcSource*>(data);
  try {
    const Int64 pos = src->stream->Seek(0, soCurrent);
    const Int64 size = src->stream->Size();
    const Int64 n = std::max<Int64>(0, std::min<Int64>(request, size - pos));
    src->stream->Seek(pos + n, soBeginning);
    return n;
  } catch (...) {
    return 0;
  }
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

String ArchiveErrorText(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? UTF8ToString(e) : String(u"damaged archive");
}

String EntryName(struct archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return UTF8ToString(u);
  if (const char* m = archive_entry_pathname(e)) return AnsiToString(m);
  return String();
}

// ---- ZIP packed sizes from the central directory (for the mail-bomb guard) ---------------------

struct ZipSizes {
  std::string name;
  UInt64 packed = 0;
  UInt64 unpacked = 0;
  bool used = false;
};

std::vector<ZipSizes> ReadZipCentralDirectory(TStream& s) {
  std::vector<ZipSizes> out;
  try {
    const Int64 size = s.Size();
    const Int64 tail = std::min<Int64>(size, 65535 + 22);
    if (tail < 22) return out;
    std::vector<uint8_t> t(static_cast<size_t>(tail));
    s.Seek(size - tail, soBeginning);
    if (s.Read(t.data(), tail) != tail) return out;
    Int64 eocd = -1;
    for (Int64 i = tail - 22; i >= 0; --i)
      if (GetLE32(&t[size_t(i)]) == 0x06054b50) {
        eocd = i;
        break;
      }
    if (eocd < 0) return out;
    const UInt64 cdSize = GetLE32(&t[size_t(eocd) + 12]);
    const Int64 eocdPos = size - tail + eocd;
    if (cdSize > UInt64(eocdPos) || cdSize > (64u << 20)) return out;
    std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
    s.Seek(eocdPos - Int64(cdSize), soBeginning);
    if (s.Read(cd.data(), Int64(cdSize)) != Int64(cdSize)) return out;
    size_t p = 0;
    while (p + 46 <= cd.size() && GetLE32(&cd[p]) == 0x02014b50 && out.size() < 1000000) {
      const size_t nameLen = GetLE16(&cd[p + 28]), extraLen = GetLE16(&cd[p + 30]),
                   commentLen = GetLE16(&cd[p + 32]);
      if (p + 46 + nameLen + extraLen + commentLen > cd.size()) break;
      ZipSizes z;
      z.packed = GetLE32(&cd[p + 20]);
      z.unpacked = GetLE32(&cd[p + 24]);
      z.name.assign(reinterpret_cast<const char*>(&cd[p + 46]), nameLen);
      // Zip64 sizes in the extra field: unpacked first, then packed, each only when its 32-bit
      // field holds all ones.
      size_t x = p + 46 + nameLen;
      const size_t xEnd = x + extraLen;
      while (x + 4 <= xEnd) {
        const uint16_t id = GetLE16(&cd[x]), len = GetLE16(&cd[x + 2]);
        if (x + 4 + len > xEnd) break;
        if (id == 1) {
          size_t q = x + 4;
          if (z.unpacked == 0xFFFFFFFFu && q + 8 <= x + 4 + len) {
            z.unpacked = GetLE64(&cd[q]);
            q += 8;
          }
          if (z.packed == 0xFFFFFFFFu && q + 8 <= x + 4 + len) z.packed = GetLE64(&cd[q]);
        }
        x += 4 + len;
      }
      out.push_back(std::move(z));
      p += 46 + nameLen + extraLen + commentLen;
    }
  } catch (...) {
  }
  s.Seek(0, soBeginning);
  return out;
}

// The packed size of a ZIP member, or -1 when the central directory does not name it.
Int64 FindPackedSize(std::vector<ZipSizes>& sizes, struct archive_entry* e) {
  const char* names[2] = {archive_entry_pathname(e), archive_entry_pathname_utf8(e)};
  for (const char* n : names) {
    if (!n) continue;
    for (auto& z : sizes)
      if (!z.used && z.name == n) {
        z.used = true;
        return Int64(z.packed);
      }
  }
  return -1;
}

// Name stored in a GZIP header, or empty.
String GzipStoredName(TStream& s) {
  String name;
  try {
    uint8_t h[10];
    if (s.Read(h, 10) != 10 || h[0] != 0x1F || h[1] != 0x8B) return name;
    const uint8_t flags = h[3];
    if (flags & 4) {
      uint8_t l[2];
      if (s.Read(l, 2) != 2) return name;
      s.Seek(GetLE16(l), soCurrent);
    }
    if (flags & 8) {
      std::string n;
      char c = 0;
      while (n.size() < 1024 && s.Read(&c, 1) == 1 && c != 0) n.push_back(c);
      name = AnsiToString(n);
    }
  } catch (...) {
  }
  s.Seek(0, soBeginning);
  return name;
}

}  // namespace

// ---- chain names and helpers ------------------------------------------------------------------

String GetArcChainName(const TQVTArcInfoArray& chain) {
  String s;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i == 0) s = DisplayFileName(chain[0].MainArcName);
    s += u"/{" + chain[i].ArcType + u"}/" + chain[i].AArcFileName;
  }
  return s;
}

bool StartsWithText(const AnsiString& prefix, const AnsiString& text) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// ---- TQVTDecompress ---------------------------------------------------------------------------

TQVTDecompress::TQVTDecompress(const String& ABasePath)
    : FDatabasePath(ABasePath), FPrefix(u"qvt_" + IntToStr(Int64(::getpid()))) {}

TQVTDecompress::~TQVTDecompress() = default;

void TQVTDecompress::SetTempPath(const String& value) { FTempPath = value; }

String TQVTDecompress::TempFileName(Integer level) const {
  String dir = FTempPath;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/') dir += u'\\';
  return dir + FPrefix + u"_" + IntToStr(level) + u".tmp";
}

void TQVTDecompress::AddError(const String&) {}

bool TQVTDecompress::DoFileExtracted(const String& outer, const String& arcType,
                                     const TQVTArcInfoArray& chain, const String& tmpFile,
                                     const String& memberName) {
  if (!FOnQVTFileExtracted) return false;
  try {
    TQVTArcInfoArray c = chain;
    c.push_back(TQVTArcInfo{outer, arcType, memberName, tmpFile});
    return FOnQVTFileExtracted(c);
  } catch (...) {
    return false;
  }
}

bool TQVTDecompress::DoCheckName(const String& name) {
  if (name.empty() || !FOnQVTFileCheckName) return true;
  return FOnQVTFileCheckName(name);
}

bool TQVTDecompress::DoExtractLog(const String& text, Integer level) {
  if (FOnQVTExtractLog && (DebugLogMode || level != 10)) {
    FOnQVTExtractLog(text, level);
    return true;
  }
  return false;
}

void TQVTDecompress::ReportUnchecked(const String& text) {
  NotFullyChecked = true;
  DoExtractLog(text, 2);
}

void TQVTDecompress::ReportFailed(const String& what, const std::exception& ex) {
  const Exception* qe = dynamic_cast<const Exception*>(&ex);
  ArchiveError = true;
  NotFullyChecked = true;
  DoExtractLog(what + u" " + (qe ? qe->Message : UTF8ToString(ex.what())), 10);
}

void TQVTDecompress::DeleteTempFile(const String& name) {
  const auto* w = reinterpret_cast<win::LPCWSTR>(name.c_str());
  if (win::DeleteFileW(w)) return;
  win::SetFileAttributesW(w, 0);
  win::DeleteFileW(w);
}

void TQVTDecompress::DelTempFiles() {
  try {
    for (Integer level = 0; level <= kMaxIterationLevel + 1; ++level)
      DeleteTempFile(TempFileName(level));
  } catch (...) {
  }
}

bool TQVTDecompress::ScanFile(const String& AFileName, const TFileScanner& FileScanner,
                              const TQVTArcInfoArray& QVTArcInfo) {
  ArchiveError = false;
  if (FIterationLevel == 0) {
    FScanBytes = 0;
    NotFullyChecked = false;
  }
  const TQVTFileInfo& info = FileScanner.PEFileInfo;
  const uint8_t* b1 = FileScanner.Buf1;
  const uint8_t* b6 = FileScanner.Buf6;
  try {
    if (info.IsPEFile) {
      if (std::memcmp(b6, "Rar!", 4) == 0) RarDecompress(AFileName, QVTArcInfo, true);
      if (std::memcmp(b6, "PK\x03\x04", 4) == 0) ZipDecompress(AFileName, QVTArcInfo, true);
      if (info.PE_HeaderSize > 0 && Int64(info.PE_HeaderSize) < Int64(info.Size) - 200)
        for (Cardinal i = 0; i <= 126; ++i)
          if (b6[i] == 'M' && b6[i + 1] == 'Z')
            PEJoinerDecompress(AFileName, QVTArcInfo, Cardinal(info.PE_HeaderSize) + i);
    }
    if (!info.IsEXEFile) {
      if (std::memcmp(b1, "PK\x03\x04", 4) == 0) ZipDecompress(AFileName, QVTArcInfo, false);
      if (b1[0] == 0x60 && b1[1] == 0xEA) ARJDecompress(AFileName, QVTArcInfo);
      if (std::memcmp(b1, "MSCF", 4) == 0) CabDecompress(AFileName, QVTArcInfo);
      if (b1[0] == 0x1F && b1[1] == 0x8B) GZDecompress(AFileName, QVTArcInfo);
      if (std::memcmp(b1 + 257, "ustar", 5) == 0 || std::memcmp(b1 + 257, "GNUtar", 6) == 0)
        TARDecompress(AFileName, QVTArcInfo);
      if (std::memcmp(b1, "ITSF", 4) == 0) CHMDecompress(AFileName, QVTArcInfo);
      if (std::memcmp(b1, "Rar!", 4) == 0) RarDecompress(AFileName, QVTArcInfo, false);
      if (std::memcmp(b1, "\xD0\xCF\x11\xE0\xA1\xB1", 6) == 0)
        OLEDecompress(AFileName, QVTArcInfo, false);
      AnsiString head;
      for (size_t i = 0; i < 14 && b1[i] != 0; ++i) head.push_back(char(b1[i]));
      static const char* const kMailPrefixes[] = {
          "From",         ">From",        "For:",          "Received:",   "Reply-To:",
          "Return-Path:", "Return-path:", "Delivered-To:", "X-Symantec-", "X-EVS",
          "ID:",          "Date:",        "X-UIDL:"};
      for (const char* p : kMailPrefixes)
        if (StartsWithText(p, head)) {
          EmailDecompress(AFileName, QVTArcInfo);
          break;
        }
      if (StartsWithText("begin", head)) Base64Decompress(AFileName, QVTArcInfo);
    }
  } catch (...) {
    ArchiveError = true;
    NotFullyChecked = true;
    return false;
  }
  return !info.IsEXEFile;
}

// The checks before a container is opened as one more level: the depth limit and a temporary
// folder to extract into. A refusal is reported as not fully checked.
bool TQVTDecompress::CanOpenLevel(const String& where) {
  if (FIterationLevel > kMaxIterationLevel) {
    ReportUnchecked(where + u" $QVT2001");
    return false;
  }
  if (FTempPath.empty()) {
    ReportUnchecked(where + u" $QVT2002");
    return false;
  }
  return true;
}

// The frame shared by the formats read through libarchive here (RAR goes through the RAR entry
// points, which our adapter serves over libarchive too).
bool TQVTDecompress::LibArchiveDecompress(const String& AFileName,
                                          const TQVTArcInfoArray& QVTArcInfo, int kind,
                                          const String& arcType) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  String member;
  try {
    TFileStream fs(AFileName, fmOpenRead | fmShareDenyNone);
    std::vector<ZipSizes> zipSizes;
    if (kind == kindZip && DetectMailBomb) zipSizes = ReadZipCentralDirectory(fs);

    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
    if (!a) throw Exception(u"out of memory");
    switch (kind) {
      case kindZip:
        archive_read_support_format_zip_seekable(a.get());
        if (!DefaultPass.empty())
          archive_read_add_passphrase(a.get(), StringToAnsi(DefaultPass).c_str());
        break;
      case kindCab:
        archive_read_support_format_cab(a.get());
        break;
      case kindTar:
        archive_read_support_format_tar(a.get());
        break;
    }
    ArcSource src;
    src.stream = &fs;
    archive_read_set_callback_data(a.get(), &src);
    archive_read_set_read_callback(a.get(), ArcRead);
    archive_read_set_seek_callback(a.get(), ArcSeek);
    archive_read_set_skip_callback(a.get(), ArcSkip);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) throw Exception(ArchiveErrorText(a.get()));

    std::vector<uint8_t> buf(kCopyBlock);
    for (;;) {
      if (StopF) break;
      member.clear();
      struct archive_entry* e = nullptr;
      const int r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw Exception(ArchiveErrorText(a.get()));
      member = EntryName(e);
      const bool sizeKnown = archive_entry_size_is_set(e);
      const Int64 size = sizeKnown ? Int64(archive_entry_size(e)) : -1;
      const Int64 packed = kind == kindZip && DetectMailBomb ? FindPackedSize(zipSizes, e) : -1;
      if (archive_entry_filetype(e) != AE_IFREG && archive_entry_filetype(e) != 0) continue;
      if (sizeKnown && size == 0) continue;
      if (!DoCheckName(member)) continue;
      if (kind == kindCab && archive_entry_is_encrypted(e)) continue;
      if (archive_entry_is_data_encrypted(e) && DefaultPass.empty()) {
        ReportUnchecked(GetArcChainName(QVTArcInfo) + u" " + member + u" $QVT2005");
        continue;
      }
      if (kind == kindZip && DetectMailBomb && sizeKnown && packed >= 0 &&
          (size < 0 || (double(size) / (double(packed) + 2.0) > kBombRatio && size > kBombSize))) {
        NotFullyChecked = true;
        DoExtractLog(GetArcChainName(QVTArcInfo) + u" " + member + u" MailBomb detected !", 2);
        continue;
      }
      if (sizeKnown && size > MaxMemberSize) {
        ReportUnchecked(where + u" " + member + u" $QVT2003");
        continue;
      }
      bool complete = false;
      Int64 written = 0;
      try {
        TTempFileStream out(*this, level.TmpName);
        for (;;) {
          const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
          if (n < 0) throw Exception(ArchiveErrorText(a.get()));
          if (n == 0) break;
          out.Write(buf.data(), n);
        }
        written = out.Written();
        out.Close();
        complete = !sizeKnown || written == size;
      } catch (const EArchiveBudget& b) {
        DeleteTempFile(level.TmpName);
        if (b.ScanLimit) {
          ReportUnchecked(where + u" " + member + u" $QVT2004");
          break;
        }
        ReportUnchecked(where + u" " + member + u" $QVT2003");
        continue;
      } catch (...) {
        DeleteTempFile(level.TmpName);
        throw;
      }
      if (complete)
        DoFileExtracted(AFileName, arcType, QVTArcInfo, level.TmpName, member);
      else
        ReportUnchecked(where + u" " + member + u" $QVT2006");
      DeleteTempFile(level.TmpName);
    }
  } catch (const std::exception& ex) {
    ReportFailed(AFileName + (member.empty() ? String() : u"/" + member), ex);
    DeleteTempFile(level.TmpName);
    return false;
  }
  return true;
}

bool TQVTDecompress::ZipDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool IsSFX) {
  return LibArchiveDecompress(AFileName, QVTArcInfo, kindZip, IsSFX ? u"ZIP-SFX" : u"ZIP");
}

bool TQVTDecompress::RarDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool IsSFX) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  if (!RAROpenArchiveExProc) {
    ReportUnchecked(where + u" $QVT2009");
    return false;
  }
  TArcLevel level(*this);
  const String arcType = IsSFX ? u"RAR-SFX" : u"RAR";
  TUnrarArchive arc(AFileName);
  if (!arc.OpenArchive()) {
    ArchiveError = true;
    NotFullyChecked = true;
    DoExtractLog(AFileName + u" $QVT2010", 10);
    return false;
  }
  RARHeaderDataEx hd;
  Integer r = 0;
  while ((r = arc.ReadHeader(hd)) == 0) {
    if (StopF) break;
    hd.FileNameW[1023] = 0;
    const String name = Trim(String(hd.FileNameW));
    const UInt64 unp = (UInt64(hd.UnpSizeHigh) << 32) | hd.UnpSize;
    if (unp == 0 || !DoCheckName(name)) {
      arc.SkipFile();
      continue;
    }
    if (DetectMailBomb && double(hd.UnpSize) / (double(hd.PackSize) + 1.0) > kBombRatio &&
        hd.UnpSize > Cardinal(kBombSize)) {
      NotFullyChecked = true;
      DoExtractLog(name + u" MailBomb detected !", 2);
      arc.SkipFile();
      continue;
    }
    if (hd.Flags & RHDF_ENCRYPTED) {
      ReportUnchecked(where + u" " + name + u" $QVT2005");
      arc.SkipFile();
      continue;
    }
    if (unp > UInt64(MaxMemberSize)) {
      ReportUnchecked(where + u" " + name + u" $QVT2003");
      arc.SkipFile();
      continue;
    }
    if (UInt64(FScanBytes) + unp > UInt64(MaxScanBytes)) {
      ReportUnchecked(where + u" " + name + u" $QVT2004");
      break;
    }
    // The library writes the member into the level's temporary file, which it creates
    // exclusively; it never writes more than the header announced.
    DeleteTempFile(level.TmpName);
    const Integer x = arc.ExtractFile(level.TmpName);
    if (x == 0) {
      FScanBytes += Int64(unp);
      DoFileExtracted(AFileName, arcType, QVTArcInfo, level.TmpName, name);
    } else {
      ArchiveError = true;
      ReportUnchecked(where + u" " + name + u" $QVT2007 (" + IntToStr(x) + u")");
    }
    DeleteTempFile(level.TmpName);
  }
  if (r != 0 && r != ERAR_END_ARCHIVE) {
    ArchiveError = true;
    NotFullyChecked = true;
    DoExtractLog(AFileName + u" $QVT2011 (" + IntToStr(r) + u")", 10);
  }
  return true;
}

// ---- the unpacker library database ------------------------------------------------------------

bool TQVTDecompress::LoadBinDatabase() {
  ClearDatabase();
  // The folder keeps its own form (a drive path or a host path); only a separator is added.
  String dir = FDatabasePath;
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/')
    dir += dir[0] == u'/' ? u'/' : u'\\';
  const bool ok = LoadBinDatabaseFile(dir + u"extract.qvt", true);
  MapUnpackLibraries();
  return ok;
}

bool TQVTDecompress::LoadBinDatabaseFile(const String& AFileName, bool) {
  TQVTDBFile db;
  if (!db.OpenChecked(AFileName, DB_ROW_GENERAL, [&](const String& e) { AddError(e); }))
    return false;
  if (db.Header.RecCount < 0) return false;
  TUnpackCodeArray records;
  for (int32_t i = 0; i < db.Header.RecCount; ++i) {
    uint8_t n = 0;
    uint32_t size = 0;
    TUnpackCodeLib lib;
    if (!db.ReadU8(n) || !db.ReadBytes(n, lib.Name) || !db.ReadU32(size) ||
        !db.ReadBytes(size, lib.BinFile))
      return false;
    lib.Name = StringToAnsi(UpperCase(Trim(AnsiToString(lib.Name))));
    records.push_back(std::move(lib));
  }
  for (auto& r : records) FUnpackCode.push_back(std::move(r));
  return true;
}

void TQVTDecompress::AddUnpackCode(const AnsiString& AName, TBytes ABinFile) {
  TUnpackCodeLib lib;
  lib.Name = StringToAnsi(UpperCase(Trim(AnsiToString(AName))));
  lib.BinFile = std::move(ABinFile);
  FUnpackCode.push_back(std::move(lib));
}

bool TQVTDecompress::MapUnpackLibraries() {
  bool bound = false;
  for (TUnpackCodeLib& lib : FUnpackCode) {
    if (lib.Name != "UNRAR" || lib.LibInfo.ImageBase) continue;
    std::vector<TImportItem> table = RarImportTable();
    if (LoadLibraryFromMemory(lib.BinFile, table, lib.LibInfo)) {
      lib.BinFile.clear();
      lib.BinFile.shrink_to_fit();
      bound = bound || RAROpenArchiveExProc != nullptr;
    }
  }
  return bound;
}

void TQVTDecompress::ClearDatabase() {
  for (TUnpackCodeLib& lib : FUnpackCode)
    if (lib.LibInfo.ImageBase) FreeLibraryFromMemory(lib.LibInfo);
  FUnpackCode.clear();
  ClearRarEntryPoints();
}

bool TQVTDecompress::CabDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  // A cabinet that continues from or into another one is left whole (its members would be
  // partial); that is reported, since none of it is checked.
  try {
    TFileStream fs(AFileName, fmOpenRead | fmShareDenyNone);
    uint8_t h[36];
    if (fs.Read(h, sizeof h) == Int64(sizeof h) && (GetLE16(h + 30) & 0x0003) != 0) {
      ReportUnchecked((QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo)) +
                      u" $QVT2008");
      return false;
    }
  } catch (const std::exception&) {
    // An unreadable file is reported by the unpacker below.
  }
  return LibArchiveDecompress(AFileName, QVTArcInfo, kindCab, u"CAB");
}

bool TQVTDecompress::GZDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  // One GZIP layer per level (members joined one after the other are one stream), so that a
  // file of nested layers meets the depth limit like any other nesting.
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  String member;
  try {
    TFileStream fs(AFileName, fmOpenRead | fmShareDenyNone);
    member = GzipStoredName(fs);
    if (member.empty()) {
      member = QVTArcInfo.empty() ? AFileName : QVTArcInfo.back().AArcFileName;
      const size_t slash = member.find_last_of(u"\\/");
      if (slash != String::npos) member.erase(0, slash + 1);
      const size_t dot = member.rfind(u'.');
      if (dot != String::npos && dot > 0) member.resize(dot);
    }
    if (!DoCheckName(member)) return true;
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw Exception(u"out of memory");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* p) { inflateEnd(p); });
    std::vector<uint8_t> in(kCopyBlock), out(kCopyBlock);
    bool ended = false;
    try {
      TTempFileStream tmp(*this, level.TmpName);
      for (;;) {
        if (StopF) break;
        const Int64 got = fs.Read(in.data(), Int64(in.size()));
        if (got <= 0) break;
        z.next_in = in.data();
        z.avail_in = uInt(got);
        while (z.avail_in > 0) {
          z.next_out = out.data();
          z.avail_out = uInt(out.size());
          const int r = inflate(&z, Z_NO_FLUSH);
          if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            throw Exception(z.msg ? UTF8ToString(z.msg) : String(u"damaged GZIP data"));
          tmp.Write(out.data(), Int64(out.size() - z.avail_out));
          if (r == Z_STREAM_END) {
            ended = true;
            // A following member starts a new stream; anything else after the end is ignored.
            if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
              inflateReset(&z);
              ended = false;
            } else {
              z.avail_in = 0;
            }
          } else if (r == Z_BUF_ERROR && z.avail_out != 0) {
            break;
          }
        }
      }
      tmp.Close();
    } catch (const EArchiveBudget& b) {
      DeleteTempFile(level.TmpName);
      ReportUnchecked(where + u" " + member + BudgetText(b));
      return false;
    }
    if (StopF) {
      DeleteTempFile(level.TmpName);
      return true;
    }
    if (!ended) throw Exception(u"unexpected end of GZIP data");
    DoFileExtracted(AFileName, u"GZIP", QVTArcInfo, level.TmpName, member);
  } catch (const std::exception& ex) {
    ReportFailed(AFileName, ex);
  }
  DeleteTempFile(level.TmpName);
  return true;
}

bool TQVTDecompress::TARDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  return LibArchiveDecompress(AFileName, QVTArcInfo, kindTar, u"TAR");
}

bool TQVTDecompress::ARJDecompress(const String&, const TQVTArcInfoArray&) { return false; }

// Writes one member through fill into the level's temporary file and hands it on. Budget breaks
// are reported; other errors propagate to the unpacker's own handler.
namespace {
template <typename Fill>
bool ExtractMember(TQVTDecompress& d, const String& tmp, Fill fill, bool& scanLimit) {
  scanLimit = false;
  try {
    TTempFileStream out(d, tmp);
    const bool ok = fill(out);
    out.Close();
    return ok;
  } catch (const EArchiveBudget& b) {
    scanLimit = b.ScanLimit;
    throw;
  }
}
}  // namespace

bool TQVTDecompress::CHMDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  TCHMUnpacker chm(AFileName);
  if (!chm.OpenCHM()) return false;
  for (const TCHMDirItem& item : chm.DirItems) {
    if (item.Name.compare(0, 2, u"::") == 0 || item.Length == 0) continue;
    if (DetectMailBomb && Int64(item.Length) > kCHMEntryLimit) {
      NotFullyChecked = true;
      DoExtractLog(item.Name + u" MailBomb detected !", 2);
      continue;
    }
    if (Int64(item.Length) > MaxMemberSize) {
      ReportUnchecked(where + u" " + item.Name + u" $QVT2003");
      continue;
    }
    bool scanLimit = false, ok = false;
    try {
      ok = ExtractMember(
          *this, level.TmpName, [&](TStream& out) { return chm.ExtractToStream(out, item); },
          scanLimit);
    } catch (const EArchiveBudget& b) {
      DeleteTempFile(level.TmpName);
      ReportUnchecked(where + u" " + item.Name + BudgetText(b));
      if (b.ScanLimit) break;
      continue;
    } catch (...) {
      DeleteTempFile(level.TmpName);
      throw;
    }
    if (ok)
      DoFileExtracted(AFileName, u"CHM", QVTArcInfo, level.TmpName, item.Name);
    else
      ReportUnchecked(where + u" " + item.Name + u" $QVT2007");
    DeleteTempFile(level.TmpName);
  }
  return true;
}

bool TQVTDecompress::EmailDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  TEmailParser mail(AFileName);
  if (!mail.ParseEmail()) return false;
  for (size_t i = 0; i < mail.MailParts.size(); ++i) {
    if (StopF) break;
    const TMailPart& part = mail.MailParts[i];
    const String name = part.FileName.empty() ? u"Part" + IntToStr(Int64(i + 1)) : part.FileName;
    bool scanLimit = false;
    try {
      ExtractMember(
          *this, level.TmpName, [&](TStream& out) { return mail.ExtractToStream(part, out); },
          scanLimit);
    } catch (const EArchiveBudget& b) {
      DeleteTempFile(level.TmpName);
      ReportUnchecked(where + u" " + name + BudgetText(b));
      if (b.ScanLimit) break;
      continue;
    } catch (...) {
      DeleteTempFile(level.TmpName);
      throw;
    }
    DoFileExtracted(AFileName, u"E-MAIL:" + part.Encoding, QVTArcInfo, level.TmpName, name);
    DeleteTempFile(level.TmpName);
  }
  return true;
}

bool TQVTDecompress::Base64Decompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  try {
    TBytes bytes;
    uint32_t err = 0;
    if (!ReadFileBytes(AFileName, bytes, &err))
      throw Exception(u"Cannot read the file (error " + IntToStr(err) + u")");
    const AnsiString text(bytes.begin(), bytes.end());
    String name;
    const size_t cr = text.find('\r');
    if (cr != AnsiString::npos && cr > 10)
      name = AnsiToString(text.substr(10, std::min<size_t>(cr - 10, 255)));
    const TBytes decoded = UUDecodeText(text);
    bool scanLimit = false;
    try {
      ExtractMember(
          *this, level.TmpName,
          [&](TStream& out) {
            if (!decoded.empty()) out.WriteBuffer(decoded.data(), Int64(decoded.size()));
            return true;
          },
          scanLimit);
    } catch (const EArchiveBudget& b) {
      DeleteTempFile(level.TmpName);
      ReportUnchecked(where + u" " + name + BudgetText(b));
      return false;
    }
    DoFileExtracted(AFileName, u"MIME", QVTArcInfo, level.TmpName, name);
  } catch (const std::exception& ex) {
    ReportFailed(AFileName, ex);
  }
  DeleteTempFile(level.TmpName);
  return true;
}

bool TQVTDecompress::PEJoinerDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                        Cardinal Rel) {
  if (StopF) return false;
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  try {
    TFileStream in(AFileName, fmOpenRead | fmShareDenyNone);
    const Int64 size = in.Size();
    if (Int64(Rel) >= size) throw Exception(u"The appended program lies past the end of the file");
    in.Seek(Rel, soBeginning);
    bool scanLimit = false;
    try {
      ExtractMember(
          *this, level.TmpName,
          [&](TStream& out) {
            std::vector<uint8_t> buf(kCopyBlock);
            for (;;) {
              const Int64 n = in.Read(buf.data(), Int64(buf.size()));
              if (n <= 0) break;
              out.WriteBuffer(buf.data(), n);
            }
            return true;
          },
          scanLimit);
    } catch (const EArchiveBudget& b) {
      DeleteTempFile(level.TmpName);
      ReportUnchecked(where + u" .exe" + BudgetText(b));
      return false;
    }
    DoFileExtracted(AFileName, u"EXE-Joiner", QVTArcInfo, level.TmpName, u".exe");
  } catch (const std::exception& ex) {
    ReportFailed(AFileName, ex);
  }
  DeleteTempFile(level.TmpName);
  return true;
}

bool TQVTDecompress::OLEDecompress(const String& AFileName, const TQVTArcInfoArray& QVTArcInfo,
                                   bool) {
  const String where = QVTArcInfo.empty() ? AFileName : GetArcChainName(QVTArcInfo);
  if (!CanOpenLevel(where)) return false;
  TArcLevel level(*this);
  try {
    TFileStream fs(AFileName, fmOpenRead | fmShareDenyNone);
    TOLEFile ole(fs);
    ole.Open();
    Integer streamNo = 0;
    bool stop = false;
    ole.Walk(
        [&](const String& path, uint32_t entry) {
          if (stop) return;
          ++streamNo;
          const TOLEDirEntry& e = ole.Entries()[entry];
          // Property stream names begin with a control character, which the trim removes.
          String name;
          for (char16_t c : e.Name)
            if (c != u'?') name.push_back(c);
          name = Trim(name);
          if (name.empty()) name = IntToStr(streamNo);
          const String member = path + u"\\" + name;
          if (e.Size > UInt64(MaxMemberSize)) {
            ReportUnchecked(where + u" " + member + u" $QVT2003");
            return;
          }
          bool scanLimit = false;
          try {
            ExtractMember(
                *this, level.TmpName,
                [&](TStream& out) {
                  ole.CopyStream(entry, out);
                  return true;
                },
                scanLimit);
          } catch (const EArchiveBudget& b) {
            DeleteTempFile(level.TmpName);
            ReportUnchecked(where + u" " + member + BudgetText(b));
            stop = b.ScanLimit;
            return;
          } catch (const EOLEFileError& x) {
            // A damaged stream: the others are still read.
            DeleteTempFile(level.TmpName);
            ArchiveError = true;
            ReportUnchecked(where + u" " + member + u" " + x.Message + u", $QVT2013");
            return;
          } catch (...) {
            DeleteTempFile(level.TmpName);
            throw;
          }
          DoFileExtracted(AFileName, u"MS-OLE", QVTArcInfo, level.TmpName, member);
          DeleteTempFile(level.TmpName);
        },
        [&](const String& path) { ReportUnchecked(where + u" " + path + u" $QVT2001"); });
  } catch (const std::exception& ex) {
    ReportFailed(AFileName, ex);
    DeleteTempFile(level.TmpName);
    return false;
  }
  DeleteTempFile(level.TmpName);
  return true;
}
