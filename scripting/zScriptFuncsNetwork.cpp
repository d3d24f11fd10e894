#include "scripting/zScriptFuncsNetwork.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zDBContainer.h"
#include "core/zLogSystem.h"
#include "core/zNetAPI.h"
#include "core/zPathMacros.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "engine/zHTTPFileLoader.h"
#include "engine/zLibArchive.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalStdLib.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "platform/WinSock.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zNetClients.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// The block in which archives and their members are read and written.
constexpr size_t kStreamBlock = 1 << 16;

// Every IPv4 address of the name, dotted, joined by "," in the resolver's order; empty when the
// name does not resolve. A stop signal ends a lookup that waits for the resolver (the script then
// stops).
Value GetHostByNameFn(TQvtUserScript& h, Call& c) {
  String result;
  try {
    win::WSADATA data;
    if (win::WSAStartup(win::MAKEWORD(1, 1), &data) != 0) return Value(result);
    const AnsiString name = StringToAnsi(c[0].AsString());
    if (win::hostent* he = win::gethostbyname(name.c_str())) {
      if (he->h_addrtype == win::AF_INET && he->h_addr_list) {
        for (char** a = he->h_addr_list; *a; ++a) {
          win::in_addr addr;
          std::memcpy(&addr.S_addr, *a, sizeof addr.S_addr);
          if (!result.empty()) result += u",";
          result += AnsiToString(win::inet_ntoa(addr));
        }
      }
    }
    win::WSACleanup();
  } catch (const Exception& e) {
    h.AddToLog(u">> GetHostByName error: " + e.Message);
  }
  return Value(result);
}

// A file handle of the machine, closed when it goes.
struct THandle {
  win::HANDLE H = win::INVALID_HANDLE_VALUE;
  THandle() = default;
  explicit THandle(win::HANDLE h) : H(h) {}
  THandle(THandle&& o) noexcept : H(o.H) { o.H = win::INVALID_HANDLE_VALUE; }
  THandle& operator=(THandle&& o) noexcept {
    std::swap(H, o.H);
    return *this;
  }
  ~THandle() {
    if (H != win::INVALID_HANDLE_VALUE) win::CloseHandle(H);
  }
  bool Valid() const { return H != win::INVALID_HANDLE_VALUE; }
};

// The member name as a path below the target folder; empty when it would leave it (a drive, a
// root, a ".." part) or names nothing.
String SafeMemberPath(const String& AName) {
  String n = AName;
  for (char16_t& ch : n)
    if (ch == u'/') ch = u'\\';
  if (n.empty() || n.front() == u'\\' || n.find(u':') != String::npos) return String();
  String out;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find(u'\\', start);
    if (end == String::npos) end = n.size();
    const String part = n.substr(start, end - start);
    if (part == u"..") return String();
    if (!part.empty() && part != u".") out += (out.empty() ? u"" : u"\\") + part;
    start = end + 1;
  }
  return out;
}

struct TArchiveFree {
  void operator()(struct archive* a) const { qarchive::archive_read_free(a); }
};

// The archive is read from its file in blocks (and sought in, for the central directory): never
// held whole in memory.
struct TArchiveIn {
  THandle File;
  std::vector<uint8_t> Block = std::vector<uint8_t>(kStreamBlock);
};

la_ssize_t ReadArchiveBlock(struct archive* a, void* user, const void** buf) {
  auto* in = static_cast<TArchiveIn*>(user);
  win::DWORD got = 0;
  if (!win::ReadFile(in->File.H, in->Block.data(), win::DWORD(in->Block.size()), &got, nullptr)) {
    qarchive::archive_set_error(a, EIO, "read failed");
    return -1;
  }
  *buf = in->Block.data();
  return la_ssize_t(got);
}

la_int64_t SeekArchive(struct archive*, void* user, la_int64_t offset, int whence) {
  auto* in = static_cast<TArchiveIn*>(user);
  win::LARGE_INTEGER to, now;
  to.QuadPart = offset;
  const win::DWORD method = whence == SEEK_SET   ? win::FILE_BEGIN
                            : whence == SEEK_CUR ? win::FILE_CURRENT
                                                 : win::FILE_END;
  if (!win::SetFilePointerEx(in->File.H, to, &now, method)) return ARCHIVE_FATAL;
  return now.QuadPart;
}

la_int64_t SkipArchive(struct archive* a, void* user, la_int64_t request) {
  return SeekArchive(a, user, request, SEEK_CUR) < 0 ? 0 : request;
}

// A link (a reparse point) at the name.
bool IsLinkName(const String& APath) {
  const win::DWORD attrs = win::GetFileAttributesW(APath.c_str());
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

// The first folder of the member's path below the target folder (ARel: its parts joined by "\")
// that is a link, all of its parts when AWithLast; empty when none is. Nothing is written through
// one: a folder link standing in the target folder may lead anywhere on this computer.
String LinkOnTheWay(const String& AFolder, const String& ARel, bool AWithLast) {
  String path = AFolder;
  size_t start = 0;
  while (start < ARel.size()) {
    size_t end = ARel.find(u'\\', start);
    const bool last = end == String::npos;
    if (last) end = ARel.size();
    if (last && !AWithLast) break;
    path += ARel.substr(start, end - start);
    if (IsLinkName(path)) return path;
    path += u'\\';
    start = end + 1;
  }
  return String();
}

enum class TMemberResult { Written, ReadFailed, WriteFailed, Link, Stopped };

// Streams the member's data into its file (never through a link), in blocks, asking AStop before
// each; a file left incomplete (stopped, cut short, not writable) is removed.
TMemberResult ExtractMember(struct archive* a, const String& ATarget,
                            const std::function<bool()>& AStop) {
  THandle out(win::CreateFileW(ATarget.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                               win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!out.Valid()) return TMemberResult::WriteFailed;
  // A link that took the name since it was looked at is opened as itself: left as it is.
  win::BY_HANDLE_FILE_INFORMATION info{};
  if (win::GetFileInformationByHandle(out.H, &info) &&
      (info.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
    return TMemberResult::Link;
  std::vector<uint8_t> buf(kStreamBlock);
  TMemberResult result = TMemberResult::Written;
  for (;;) {
    if (AStop && AStop()) {
      result = TMemberResult::Stopped;
      break;
    }
    const la_ssize_t n = qarchive::archive_read_data(a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      result = TMemberResult::ReadFailed;
      break;
    }
    win::DWORD wrote = 0;
    if (!win::WriteFile(out.H, buf.data(), win::DWORD(n), &wrote, nullptr) ||
        wrote != win::DWORD(n)) {
      result = TMemberResult::WriteFailed;
      break;
    }
  }
  if (!win::FlushFileBuffers(out.H) && result == TMemberResult::Written)
    result = TMemberResult::WriteFailed;
  out = THandle();
  if (result != TMemberResult::Written) win::DeleteFileW(ATarget.c_str());
  return result;
}

}  // namespace

Integer ZipExtractArchive(const String& AArchiveFile, const String& ADestDir, const String& AMask,
                          const AnsiString& APassword, const TZipExtractHooks& AHooks) {
  auto log = [&AHooks](const String& AText) {
    if (AHooks.Log) AHooks.Log(AText);
  };
  // A member refused or not written: said, and told.
  auto refuse = [&](const String& AText) {
    log(AText);
    if (AHooks.NotWritten) AHooks.NotWritten();
  };
  if (!FileExistsW(AArchiveFile)) return 1;
  String folder = ADestDir;
  SafeForceDirectories(folder);
  if (folder.empty() || !DirExists(folder)) {
    if (!folder.empty()) refuse(u"$QVT2523 " + DisplayFileName(folder));
    return 2;
  }
  if (folder.back() != u'\\') folder += u'\\';
  String mask = Trim(AMask);
  if (mask.empty()) mask = u"*";
  TArchiveIn in;
  in.File = THandle(
      win::CreateFileW(AArchiveFile.c_str(), win::GENERIC_READ,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                       nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.File.Valid()) return 4;
  std::unique_ptr<struct archive, TArchiveFree> a(qarchive::archive_read_new());
  if (!a) {
    if (!qarchive::Available()) log(qarchive::NotLoadedText());
    return 4;
  }
  qarchive::archive_read_support_format_zip(a.get());
  if (!APassword.empty()) qarchive::archive_read_add_passphrase(a.get(), APassword.c_str());
  qarchive::archive_read_set_callback_data(a.get(), &in);
  qarchive::archive_read_set_read_callback(a.get(), ReadArchiveBlock);
  qarchive::archive_read_set_seek_callback(a.get(), SeekArchive);
  qarchive::archive_read_set_skip_callback(a.get(), SkipArchive);
  if (qarchive::archive_read_open1(a.get()) != ARCHIVE_OK) return 4;
  const std::vector<String> masks{mask};
  bool skipped = false;
  struct archive_entry* e = nullptr;
  int r;
  while ((r = qarchive::archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    if (AHooks.Stop && AHooks.Stop()) return 4;
    const char* raw = qarchive::archive_entry_pathname_utf8(e);
    if (!raw) raw = qarchive::archive_entry_pathname(e);
    const String name = raw ? UTF8ToString(raw) : String();
    const String rel = SafeMemberPath(name);
    if (rel.empty()) {
      refuse(u"$QVT2480 " + name);
      skipped = true;
      continue;
    }
    const String target = folder + rel;
    const auto type = qarchive::archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      const String link = LinkOnTheWay(folder, rel, true);
      if (!link.empty()) {
        refuse(u"$QVT2494 " + name + u" (" + link + u")");
        skipped = true;
        continue;
      }
      SafeForceDirectories(target);
      continue;
    }
    if (!MatchesMaskList(ExtractFileName(target), masks)) continue;
    if (type != AE_IFREG && type != 0) {
      refuse(u"$QVT2481 " + name);
      skipped = true;
      continue;
    }
    // Nothing is written through a link in the target folder, and a link standing at the
    // member's name is left as it is: that member is refused, the others are extracted.
    if (const String link = LinkOnTheWay(folder, rel, false); !link.empty()) {
      refuse(u"$QVT2494 " + name + u" (" + link + u")");
      skipped = true;
      continue;
    }
    if (IsLinkName(target)) {
      refuse(u"$QVT2495 " + target);
      skipped = true;
      continue;
    }
    SafeForceDirectories(ExtractFileDir(target));
    switch (ExtractMember(a.get(), target, AHooks.Stop)) {
      case TMemberResult::Written:
        continue;
      case TMemberResult::Link:
        refuse(u"$QVT2495 " + target);
        skipped = true;
        continue;
      case TMemberResult::Stopped:
        log(u"$QVT2496 " + target);
        return 4;
      case TMemberResult::ReadFailed:
        return qarchive::archive_entry_is_encrypted(e) ? 5 : 4;
      case TMemberResult::WriteFailed:
        refuse(u"$QVT2102 " + target);
        return 4;
    }
  }
  if (r != ARCHIVE_EOF) return 4;
  return skipped ? 4 : 0;
}

namespace {

// 0 extracted, 1 no archive, 2 no target folder, 4 not a ZIP archive or failed, 5 wrong password.
// The archive and each member are streamed in blocks, whatever their size. A member that is not
// extracted (a name that would leave the folder, a link or device, a link in its way or at its
// name, a file that cannot be written) is said in the log and the answer is 4: not every matching
// entry was extracted. A stop ends the extraction at the next block (the file begun is removed)
// and then the script.
// The target folder is the script's output (a path of this computer is that folder on every
// machine); the archive is read on the machine. What was refused or not written counts in the
// run's exit code.
Value ZipExtractArchiveFn(TQvtUserScript& h, Call& c) {
  TZipExtractHooks hooks;
  hooks.Log = [&h](const String& AText) { h.AddToLog(AText); };
  hooks.Stop = [&h] { return h.StopF(); };
  hooks.NotWritten = [] { NoteNotWritten(); };
  const Integer result = ZipExtractArchive(
      ExpandPathMacros(c[0].AsString()), UserFileName(ExpandPathMacros(c[1].AsString()), true),
      c[2].AsString(), c.Count() > 3 ? StringToAnsi(c[3].AsString()) : AnsiString(), hooks);
  h.CheckStop();
  return Value(result);
}

// ---- ZIP_CreateArchive ----

struct TWriteFree {
  void operator()(struct archive* a) const { qarchive::archive_write_free(a); }
};

// The archive's bytes go straight into its file.
struct TArchiveOut {
  THandle File;
  bool Failed = false;
};

la_ssize_t WriteArchiveBytes(struct archive* a, void* user, const void* buf, size_t n) {
  auto* out = static_cast<TArchiveOut*>(user);
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    win::DWORD wrote = 0;
    const auto part = win::DWORD(std::min<size_t>(n - done, 1 << 20));
    if (!win::WriteFile(out->File.H, p + done, part, &wrote, nullptr) || wrote == 0) {
      out->Failed = true;
      qarchive::archive_set_error(a, EIO, "write failed");
      return -1;
    }
    done += wrote;
  }
  return la_ssize_t(n);
}

struct TZipSource {
  String Stored;
  THandle File;
  int64_t Size = 0;
};

// Streams one source into the archive; false when it cannot be read to its end or the archive
// refuses it.
bool AddSource(struct archive* a, TZipSource& src) {
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(
      qarchive::archive_entry_new(),
      [](struct archive_entry* x) { qarchive::archive_entry_free(x); });
  String name = src.Stored;
  for (char16_t& ch : name)
    if (ch == u'\\') ch = u'/';
  qarchive::archive_entry_set_pathname_utf8(e.get(), UTF8Encode(name).c_str());
  qarchive::archive_entry_set_filetype(e.get(), AE_IFREG);
  qarchive::archive_entry_set_perm(e.get(), 0644);
  qarchive::archive_entry_set_size(e.get(), la_int64_t(src.Size));
  if (qarchive::archive_write_header(a, e.get()) != ARCHIVE_OK) return false;
  std::vector<uint8_t> buf(1 << 16);
  int64_t left = src.Size;
  while (left > 0) {
    win::DWORD got = 0;
    const auto want = win::DWORD(std::min<int64_t>(left, int64_t(buf.size())));
    if (!win::ReadFile(src.File.H, buf.data(), want, &got, nullptr) || got == 0) return false;
    if (qarchive::archive_write_data(a, buf.data(), got) < 0) return false;
    left -= got;
  }
  return qarchive::archive_write_finish_entry(a) == ARCHIVE_OK;
}

// The name a source is stored under: always relative ("/" between its parts), so that any
// extractor puts it below its target folder. A drive, a root and "." or ".." parts are dropped;
// an empty name becomes the source's own file name (after the last "\\" or "/": a path of this
// computer names its file by its last part too).
String StoredMemberName(const String& AStored, const String& ASource) {
  String n = AStored;
  if (Trim(n).empty()) {
    n = ASource;
    const size_t cut = n.find_last_of(u"\\/:");
    if (cut != String::npos) n = n.substr(cut + 1);
  }
  for (char16_t& ch : n)
    if (ch == u'\\') ch = u'/';
  if (n.size() >= 2 && n[1] == u':') n = n.substr(2);
  String out;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find(u'/', start);
    if (end == String::npos) end = n.size();
    const String part = n.substr(start, end - start);
    if (!part.empty() && part != u"." && part != u"..") out += (out.empty() ? u"" : u"/") + part;
    start = end + 1;
  }
  return out;
}

// The archive of ZIP_CreateArchive; false when it is not on disk whole.
bool WriteZipArchive(const String& AArchiveFile, Call& c) {
  if (FileExistsW(AArchiveFile)) win::DeleteFileW(AArchiveFile.c_str());
  TStrings* list = ScriptListArg(c, 1);
  TStrings* codes = ScriptListArg(c, 2);
  if (codes) codes->Clear();
  if (!list) return false;
  const String dir = ExtractFileDir(AArchiveFile);
  if (!dir.empty() && !DirExists(dir)) SafeForceDirectories(dir);
  const AnsiString password = c.Count() > 3 ? StringToAnsi(c[3].AsString()) : AnsiString();
  // Every source is opened first (any sharing) and kept open until the archive is written.
  std::vector<TZipSource> sources;
  std::vector<size_t> codeLine;  // the code line of each opened source
  for (const String& line : *list) {
    String source, stored;
    const size_t semi = line.find(u';');
    if (semi != String::npos) {
      source = ExpandPathMacros(Trim(line.substr(0, semi)));
      stored = Trim(line.substr(semi + 1));
    } else {
      source = ExpandPathMacros(line);
    }
    stored = StoredMemberName(stored, source);
    String code = u"1";
    if (stored.empty() && FileExistsW(source)) code = u"2";  // no name to store it under
    if (FileExistsW(source) && !stored.empty()) {
      code = u"2";
      THandle h(
          win::CreateFileW(source.c_str(), win::GENERIC_READ,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                           nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
      win::LARGE_INTEGER size;
      if (h.Valid() && win::GetFileSizeEx(h.H, &size)) {
        sources.push_back({stored, std::move(h), size.QuadPart});
        codeLine.push_back(codes ? size_t(codes->Count()) : 0);
        code = u"0";
      }
    }
    if (codes) codes->Add(code);
  }
  if (sources.empty()) return CreateEmptyZipFile(AArchiveFile);
  // Without libarchive no archive is begun: the line says why.
  if (!qarchive::Available()) {
    ::AddToLog(qarchive::NotLoadedText(), ltError);
    return false;
  }
  TArchiveOut out;
  out.File = THandle(win::CreateFileW(AArchiveFile.c_str(), win::GENERIC_WRITE, 0, nullptr,
                                      win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.File.Valid()) return false;
  std::unique_ptr<struct archive, TWriteFree> a(qarchive::archive_write_new());
  qarchive::archive_write_set_format_zip(a.get());
  qarchive::archive_write_set_bytes_in_last_block(a.get(), 1);
  if (!password.empty()) {
    qarchive::archive_write_set_options(a.get(), "zip:encryption=zipcrypt");
    qarchive::archive_write_set_passphrase(a.get(), password.c_str());
  }
  bool ok = qarchive::archive_write_open2(a.get(), &out, nullptr, WriteArchiveBytes, nullptr,
                                          nullptr) == ARCHIVE_OK;
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    if (AddSource(a.get(), sources[i])) continue;
    if (codes) codes->Put(Integer(codeLine[i]), u"2");
    ok = false;
  }
  ok = qarchive::archive_write_close(a.get()) == ARCHIVE_OK && ok && !out.Failed;
  ok = win::FlushFileBuffers(out.File.H) && ok;
  return ok;
}

// One code per line of the list: "0" added, "1" missing, "2" not readable or not added. The
// archive is written as a stream: any size of source. It is the script's output (a path of this
// computer is that file on every machine); the sources are read on the machine. An archive that
// could not be written is said and counts in the run's exit code.
Value ZipCreateArchiveFn(TQvtUserScript&, Call& c) {
  const String archiveFile = UserFileName(ExpandPathMacros(c[0].AsString()));
  const bool written = WriteZipArchive(archiveFile, c);
  if (!written) ScriptOutputNotWritten(u"$QVT2235", archiveFile);
  return Value(written);
}

// ---- FTPSendFile ----

// The script's stop ends the upload within a second, said by a line (the script then stops); the
// reason of another failure goes to the debug log.
Value FTPSendFileFn(TQvtUserScript& h, Call& c) {
  const String file = c[0].AsString();
  if (!FileExistsW(file)) return Value(false);
  TFTPUpload up;
  up.Server = c[1].AsString();
  up.Path = c[2].AsString();
  const String saveName = c[3].AsString();
  up.TargetName = Trim(saveName).empty() ? ExtractFileName(file) : saveName;
  up.Passive = c[4].AsBoolean();
  up.Login = c[5].AsString();
  up.Password = c[6].AsString();
  up.LocalFile = file;
  String error;
  const bool ok = UploadFileFTP(up, error, [&h] { return h.StopF(); });
  if (!ok) AddToDebugLog(u"FTP: " + up.Server + u", " + error);
  if (!ok && error == kTransferStopped)
    ::AddToLog(u"$QVT6492 " + up.Server + u" - $QVT2492", ltError);
  return Value(ok);
}

// ---- Ping ----

// "status,round trip,address" of what the echo left; a host name is no address and fails. A stop
// signal ends the wait for the reply, whatever the time-out (the script then stops).
Value PingFn(TQvtUserScript& h, Call& c) {
  TIcmpEchoReply reply;
  const int64_t timeout = std::max<int64_t>(c[1].AsInteger(), 0);
  const bool ok = PingHost(StringToAnsi(c[0].AsString()),
                           Cardinal(std::min<int64_t>(timeout, 0x7FFFFFFF)), reply);
  win::in_addr a;
  a.S_addr = reply.Address;
  c[2] = Value(IntToStr(reply.Status) + u"," + UIntToStr(reply.RoundTripTime) + u"," +
               AnsiToString(win::inet_ntoa(a)));
  if (!ok && reply.Error == win::ERROR_ACCESS_DENIED) h.AddToLog(u"$QVT2071");
  return Value(ok);
}

// The URL as the log shows it: a login it holds ("user:password@") left out.
String UrlWithoutLogin(const String& AUrl) {
  const size_t scheme = AUrl.find(u"://");
  if (scheme == String::npos) return AUrl;
  const size_t start = scheme + 3;
  const size_t end = std::min(AUrl.find_first_of(u"/?#", start), AUrl.size());
  const size_t at = AUrl.rfind(u'@', end - 1);
  if (at == String::npos || at < start) return AUrl;
  return AUrl.substr(0, start) + AUrl.substr(at + 1);
}

// Modes 0 to 4 choose the connection; any other value keeps the Internet settings. The script's
// stop ends the transfer within a second (and then the script); a server that makes no real
// progress ends it. Either is said by a line. The file is the script's output (a path of this
// computer is that file on every machine, its folder made when missing); a download that failed
// (refused, not found, cut short, not written) is said and counts in the run's exit code.
Value DownloadFileFn(TQvtUserScript& h, Call& c) {
  auto arg = [&c](size_t i) { return c.Count() > i ? c[i].AsString() : String(); };
  const String target = UserFileName(ExpandPathMacros(arg(1)));
  bool ok = false, stopped = false;
  try {
    ForceFileFolder(target);
    auto loader = std::make_unique<THTTPFileLoader>();
    const int64_t mode = c.Count() > 2 ? c[2].AsInteger() : 0;
    if (mode >= 0 && mode <= 4) loader->SetDownloadMode(THTTPDownloadMode(mode));
    if (mode >= 2 && mode <= 4) loader->SetProxyServer(arg(3));
    if (mode == 3 || mode == 4) {
      loader->SetProxyServerLogin(arg(4));
      loader->SetProxyServerPasswd(arg(5));
    }
    TDownloadHooks hooks;
    hooks.Log = [](const String& AText) { ::AddToLog(AText, ltError); };
    hooks.Stop = [&h] { return h.StopF(); };
    ok = DownloadToFile(*loader, arg(0), target, hooks);
    stopped = loader->Stopped;
  } catch (const EStreamError&) {
    ScriptOutputNotWritten(u"$QVT2102", target);
    ok = false;
  } catch (const Exception&) {
    ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  if (stopped) h.CheckStop();
  if (!ok) NoteNotWritten();
  return Value(ok);
}

}  // namespace

bool DownloadToFile(THTTPFileLoader& ALoader, const String& AUrl, const String& ASaveName,
                    const TDownloadHooks& AHooks) {
  ALoader.StopRequested = AHooks.Stop;
  const bool ok = ALoader.LoadFile(AUrl, ASaveName, 0);
  if (ok || !AHooks.Log) return ok;
  // How it ended: the stop, the floor of progress, else the server's answer or the error.
  String why = LoadFailureNote(ALoader);
  if (why.empty())
    why = ALoader.HTTPStatus >= 400 ? u" (HTTP " + IntToStr(ALoader.HTTPStatus) + u")"
                                    : u" [" + IntToHex(ALoader.GetLastErrorCode, 8) + u"]";
  AHooks.Log(u"$QVT2493 " + UrlWithoutLogin(AUrl) + why);
  return ok;
}

void AddNetworkScriptFunctions(TScriptBranchTable& t) {
  t[u"GETHOSTBYNAME"] = {GetHostByNameFn};
  t[u"DOWNLOADFILE"] = {DownloadFileFn};
  t[u"ZIP_EXTRACTARCHIVE"] = {ZipExtractArchiveFn};
  t[u"ZIP_CREATEARCHIVE"] = {ZipCreateArchiveFn};
  t[u"FTPSENDFILE"] = {FTPSendFileFn};
  t[u"PING"] = {PingFn};
}
