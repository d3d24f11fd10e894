#include "scripting/zScriptFuncsNetwork.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zDBContainer.h"
#include "core/zLogSystem.h"
#include "core/zNetAPI.h"
#include "core/zPathMacros.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "engine/zHTTPFileLoader.h"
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

// Every IPv4 address of the name, dotted, joined by "," in the resolver's order; empty when the
// name does not resolve.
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

win::DWORD Attrs(const String& AName) { return win::GetFileAttributesW(AName.c_str()); }
bool IsFile(const String& AName) {
  const win::DWORD a = Attrs(AName);
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}
bool IsDir(const String& AName) {
  const win::DWORD a = Attrs(AName);
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// 0 extracted, 1 no archive, 2 no target folder, 4 not a ZIP archive or failed, 5 wrong password.
Value ZipExtractArchiveFn(TQvtUserScript&, Call& c) {
  const String archiveFile = ExpandPathMacros(c[0].AsString());
  if (!IsFile(archiveFile)) return Value(1);
  String folder = ExpandPathMacros(c[1].AsString());
  SafeForceDirectories(folder);
  if (folder.empty() || !IsDir(folder)) return Value(2);
  if (folder.back() != u'\\') folder += u'\\';
  String mask = Trim(c[2].AsString());
  if (mask.empty()) mask = u"*";
  const AnsiString password = c.Count() > 3 ? StringToAnsi(c[3].AsString()) : AnsiString();
  TBytes data;
  if (!LoadStreamFromFile(&data, archiveFile)) return Value(4);
  std::unique_ptr<struct archive, TArchiveFree> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (!password.empty()) archive_read_add_passphrase(a.get(), password.c_str());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) return Value(4);
  const std::vector<String> masks{mask};
  struct archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = archive_entry_pathname(e);
    const String rel = SafeMemberPath(raw ? UTF8ToString(raw) : String());
    if (rel.empty()) continue;  // a member that would land outside the folder
    const String target = folder + rel;
    if (archive_entry_filetype(e) == AE_IFDIR) {
      SafeForceDirectories(target);
      continue;
    }
    if (!MatchesMaskList(ExtractFileName(target), masks)) continue;
    std::vector<uint8_t> body;
    std::array<uint8_t, 65536> buf{};
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf.data(), buf.size())) > 0)
      body.insert(body.end(), buf.begin(), buf.begin() + n);
    if (n < 0) {
      if (archive_entry_is_encrypted(e)) return Value(5);
      return Value(4);
    }
    SafeForceDirectories(ExtractFileDir(target));
    if (!WriteFileBytes(target, body.data(), body.size())) return Value(4);
  }
  return Value(r == ARCHIVE_EOF ? 0 : 4);
}

// ---- ZIP_CreateArchive ----

struct TWriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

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
      archive_set_error(a, EIO, "write failed");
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
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                           archive_entry_free);
  String name = src.Stored;
  for (char16_t& ch : name)
    if (ch == u'\\') ch = u'/';
  archive_entry_set_pathname_utf8(e.get(), UTF8Encode(name).c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), la_int64_t(src.Size));
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return false;
  std::vector<uint8_t> buf(1 << 16);
  int64_t left = src.Size;
  while (left > 0) {
    win::DWORD got = 0;
    const auto want = win::DWORD(std::min<int64_t>(left, int64_t(buf.size())));
    if (!win::ReadFile(src.File.H, buf.data(), want, &got, nullptr) || got == 0) return false;
    if (archive_write_data(a, buf.data(), got) < 0) return false;
    left -= got;
  }
  return archive_write_finish_entry(a) == ARCHIVE_OK;
}

// One code per line of the list: "0" added, "1" missing, "2" not readable or not added. The
// archive is written as a stream: any size of source.
Value ZipCreateArchiveFn(TQvtUserScript&, Call& c) {
  const String archiveFile = ExpandPathMacros(c[0].AsString());
  if (IsFile(archiveFile)) win::DeleteFileW(archiveFile.c_str());
  TStrings* list = ScriptListArg(c, 1);
  TStrings* codes = ScriptListArg(c, 2);
  if (codes) codes->Clear();
  if (!list) return Value(false);
  const String dir = ExtractFileDir(archiveFile);
  if (!dir.empty() && !IsDir(dir)) SafeForceDirectories(dir);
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
    if (stored.empty()) stored = ExtractFileName(source);
    String code = u"1";
    if (IsFile(source)) {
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
  if (sources.empty()) return Value(CreateEmptyZipFile(archiveFile));
  TArchiveOut out;
  out.File = THandle(win::CreateFileW(archiveFile.c_str(), win::GENERIC_WRITE, 0, nullptr,
                                      win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.File.Valid()) return Value(false);
  std::unique_ptr<struct archive, TWriteFree> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (!password.empty()) {
    archive_write_set_options(a.get(), "zip:encryption=zipcrypt");
    archive_write_set_passphrase(a.get(), password.c_str());
  }
  bool ok = archive_write_open2(a.get(), &out, nullptr, WriteArchiveBytes, nullptr, nullptr) ==
            ARCHIVE_OK;
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    if (AddSource(a.get(), sources[i])) continue;
    if (codes) codes->Put(Integer(codeLine[i]), u"2");
    ok = false;
  }
  ok = archive_write_close(a.get()) == ARCHIVE_OK && ok && !out.Failed;
  ok = win::FlushFileBuffers(out.File.H) && ok;
  return Value(ok);
}

// ---- FTPSendFile ----

Value FTPSendFileFn(TQvtUserScript&, Call& c) {
  const String file = c[0].AsString();
  if (!IsFile(file)) return Value(false);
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
  const bool ok = UploadFileFTP(up, error);
  if (!ok) AddToDebugLog(u"FTP: " + up.Server + u", " + error);
  return Value(ok);
}

// ---- Ping ----

// "status,round trip,address" of what the echo left; a host name is no address and fails.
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

// Modes 0 to 4 choose the connection; any other value keeps the Internet settings.
Value DownloadFileFn(TQvtUserScript&, Call& c) {
  auto arg = [&c](size_t i) { return c.Count() > i ? c[i].AsString() : String(); };
  try {
    auto loader = std::make_unique<THTTPFileLoader>();
    const int64_t mode = c.Count() > 2 ? c[2].AsInteger() : 0;
    if (mode >= 0 && mode <= 4) loader->SetDownloadMode(THTTPDownloadMode(mode));
    if (mode >= 2 && mode <= 4) loader->SetProxyServer(arg(3));
    if (mode == 3 || mode == 4) {
      loader->SetProxyServerLogin(arg(4));
      loader->SetProxyServerPasswd(arg(5));
    }
    return Value(loader->LoadFile(arg(0), ExpandPathMacros(arg(1)), 0));
  } catch (const Exception&) {
    return Value(false);
  } catch (const std::exception&) {
    return Value(false);
  }
}

}  // namespace

void AddNetworkScriptFunctions(TScriptBranchTable& t) {
  t[u"GETHOSTBYNAME"] = {GetHostByNameFn};
  t[u"DOWNLOADFILE"] = {DownloadFileFn};
  t[u"ZIP_EXTRACTARCHIVE"] = {ZipExtractArchiveFn};
  t[u"ZIP_CREATEARCHIVE"] = {ZipCreateArchiveFn};
  t[u"FTPSENDFILE"] = {FTPSendFileFn};
  t[u"PING"] = {PingFn};
}
