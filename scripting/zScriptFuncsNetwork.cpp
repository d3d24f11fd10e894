#include "scripting/zScriptFuncsNetwork.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zDBContainer.h"
#include "core/zPathMacros.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "engine/zHTTPFileLoader.h"
#include "pascal/PascalStdLib.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinSock.h"
#include "rtl/CodePages.h"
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

struct TWriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// One code per line of the list: "0" added, "1" missing, "2" not readable or not added.
Value ZipCreateArchiveFn(TQvtUserScript&, Call& c) {
  const String archiveFile = ExpandPathMacros(c[0].AsString());
  if (IsFile(archiveFile)) win::DeleteFileW(archiveFile.c_str());
  TStrings* list = c[1].IsNil() || c[1].IsEmpty() ? nullptr : pascal::StringListOf(c[1]);
  TStrings* codes = c[2].IsNil() || c[2].IsEmpty() ? nullptr : pascal::StringListOf(c[2]);
  if (codes) codes->Clear();
  if (!list) return Value(false);
  const String dir = ExtractFileDir(archiveFile);
  if (!dir.empty() && !IsDir(dir)) SafeForceDirectories(dir);
  const AnsiString password = c.Count() > 3 ? StringToAnsi(c[3].AsString()) : AnsiString();
  std::vector<uint8_t> out(1 << 20);
  try {
    std::unique_ptr<struct archive, TWriteFree> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    if (!password.empty()) {
      archive_write_set_options(a.get(), "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a.get(), password.c_str());
    }
    int added = 0;
    struct TEntry {
      String Name;
      TBytes Data;
    };
    std::vector<TEntry> entries;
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
        TEntry en{stored, {}};
        if (LoadStreamFromFile(&en.Data, source)) {
          entries.push_back(std::move(en));
          code = u"0";
          ++added;
        } else {
          code = u"2";
        }
      }
      if (codes) codes->Add(code);
    }
    if (added == 0) return Value(CreateEmptyZipFile(archiveFile));
    size_t total = 0;
    for (const TEntry& en : entries) total += en.Data.size() + 1024;
    out.resize(total + 4096);
    size_t used = 0;
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK)
      return Value(false);
    for (const TEntry& en : entries) {
      std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                             archive_entry_free);
      String name = en.Name;
      for (char16_t& ch : name)
        if (ch == u'\\') ch = u'/';
      archive_entry_set_pathname_utf8(e.get(), UTF8Encode(name).c_str());
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      archive_entry_set_size(e.get(), la_int64_t(en.Data.size()));
      if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return Value(false);
      if (!en.Data.empty() &&
          archive_write_data(a.get(), en.Data.data(), en.Data.size()) < 0)
        return Value(false);
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) return Value(false);
    return Value(WriteFileBytes(archiveFile, out.data(), used));
  } catch (const Exception&) {
    return Value(false);
  }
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
}
