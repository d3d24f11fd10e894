#include "engine/zAutoUpdate.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <array>

#include "core/zDBContainer.h"
#include "core/zHash.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "core/zxml.h"
#include "engine/zEngineStart.h"
#include "platform/WinFile.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char16_t* kIndexArchive = u"qvtupd.zip";
constexpr const char16_t* kBaseFolder = u"Base\\";
// "file.dta" is a few kilobytes; anything far larger is not an index.
constexpr la_int64_t kMaxIndexSize = 16 * 1024 * 1024;

bool FileExistsW(const String& AName) {
  win::DWORD a = win::GetFileAttributesW(AName.c_str());
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The entry "file.dta" of the archive file; false when the archive or the entry cannot be read.
bool ExtractIndex(const String& AArchive, std::string& AOut) {
  TBytes data;
  if (!LoadStreamFromFile(&data, AArchive)) return false;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  bool ok = false;
  if (archive_read_open_memory(a, data.data(), data.size()) == ARCHIVE_OK) {
    struct archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(e);
      if (!name || !SameText(AnsiString(name), AnsiString("file.dta"))) continue;
      if (archive_entry_size_is_set(e) && archive_entry_size(e) > kMaxIndexSize) break;
      AOut.clear();
      std::array<char, 8192> buf{};
      la_ssize_t n;
      while ((n = archive_read_data(a, buf.data(), buf.size())) > 0) {
        AOut.append(buf.data(), static_cast<size_t>(n));
        if (static_cast<la_int64_t>(AOut.size()) > kMaxIndexSize) break;
      }
      ok = n == 0;
      break;
    }
  }
  archive_read_free(a);
  return ok;
}

// A database container must also pass its own check (checksum and body) under one of the key rows.
bool ContainerIsSound(const String& AFileName) {
  if (!EndsText(u".qvt", AFileName)) return true;
  TBytes data;
  if (!LoadStreamFromFile(&data, AFileName)) return false;
  for (int row = DB_ROW_GENERAL; row <= DB_ROW_CUSTOM; ++row) {
    TQVTDBFile f;
    if (f.OpenData(data, row) == TDBOpenResult::Ok) return true;
  }
  return false;
}

struct TNeeded {
  String Name, ServerName, MD5;
  Integer Size = 0;
};

// Position-keyed byte transform of the stored proxy password (an obfuscation: the stored form is
// fixed at 64 bytes as hexadecimal, so it hides the password from a glance, not from a reader).
uint8_t PassKey(size_t i) { return static_cast<uint8_t>((i * 73 + 0x5A) ^ (0xC3 >> (i % 5))); }

int HexVal(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

String& ServerHostSetting() {
  static String host = u"update.qvt.invalid";
  return host;
}

}  // namespace

// ---- TQVTAutoUpdater
// ------------------------------------------------------------------------------

TQVTAutoUpdater::~TQVTAutoUpdater() = default;

bool TQVTAutoUpdater::GetFileInfo(const String& AFileName, TFileDescr& FileDescr) {
  FileDescr = TFileDescr();
  try {
    if (!FileExistsW(AFileName)) return false;
    TFileStream f(AFileName, fmOpenRead | fmShareDenyNone);
    FileDescr.Name = AFileName;
    FileDescr.Size = static_cast<Integer>(f.Size());
    FileDescr.MD5Txt = CalkStreamMD5(f);
    return true;
  } catch (...) {
    return false;
  }
}

void TQVTAutoUpdater::AddError(const String& AText) {
  if (Trim(AText).empty()) return;
  if (!Trim(LastError).empty()) LastError += u",";
  LastError += AText;
}

bool IsSafeUpdateFileName(const String& AName) {
  if (AName.empty() || AName == u"." || AName == u"..") return false;
  for (char16_t c : AName)
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) return false;
  return Trim(AName) == AName;
}

bool TQVTAutoUpdater::Execute() {
  bool result = false;
  try {
    result = Run();
  } catch (...) {
    if (ServerMode)
      win::CopyFileW((TempPath + kIndexArchive).c_str(),
                     (DestPath + kBaseFolder + kIndexArchive).c_str(), false);
    win::DeleteFileW((TempPath + kIndexArchive).c_str());
    win::RemoveDirectoryW(TempPath.c_str());
    FileLoader.reset();
    throw;
  }
  if (ServerMode) {
    win::CreateDirectoryW((DestPath + kBaseFolder).c_str(), nullptr);
    win::CopyFileW((TempPath + kIndexArchive).c_str(),
                   (DestPath + kBaseFolder + kIndexArchive).c_str(), false);
  }
  win::DeleteFileW((TempPath + kIndexArchive).c_str());
  win::RemoveDirectoryW(TempPath.c_str());
  FileLoader.reset();
  return result;
}

bool TQVTAutoUpdater::Run() {
  ResStatus = 0;
  Step(1);
  LastError.clear();
  FileLoader = CreateLoader ? CreateLoader() : nullptr;
  if (!FileLoader) {
    auto http = std::make_unique<THTTPFileLoader>();
    http->SetDownloadMode(HTTPDownloadMode);
    http->SetProxyServer(ProxyServer);
    http->SetProxyServerLogin(ProxyUser);
    http->SetProxyServerPasswd(ProxyPass);
    FileLoader = std::move(http);
  }
  FileLoader->OnFileCopyProgress = [this](TCustomFileLoader*, Integer ASize, Integer AFullSize) {
    if (OnFileOperation) OnFileOperation(TekFileName, ASize, AFullSize);
  };
  TekFileName = kIndexArchive;
  SafeForceDirectories(TempPath);

  if (!FileLoader->LoadFile(ServerPath + kIndexArchive, TempPath + kIndexArchive, 2000)) {
    AddError(u"$QVT0659 " + ServerPath + u" [" + IntToStr(FileLoader->LoadStep) + u", " +
             IntToHex(FileLoader->GetLastErrorCode, 8) + u"]");
    return false;
  }
  Step(2);
  std::string indexBytes;
  if (!ExtractIndex(TempPath + kIndexArchive, indexBytes)) {
    AddError(u"$QVT0658");
    return false;
  }
  TXMLParser xml;
  xml.ParseXML(AnsiToString(indexBytes));

  if (TXMLToken* root = xml.SearchToken(u"QVT")) {
    double minVer = root->ReadFloat(u"MinVer", 0);
    CurrentVer = root->ReadFloat(u"CurVer", 0);
    if (minVer != 0 && LocalVer != 0 && minVer > LocalVer) {
      AddError(u"$QVT1166 $QVT1107 " + FormatFloat(u"0.00", minVer) + u", $QVT0543");
      return false;
    }
  }
  TXMLToken* base = xml.SearchToken(u"QVT\\BASE");
  if (!base) {
    AddError(u"$QVT0250");
    return false;
  }
  Step(3);

  std::vector<TNeeded> needed;
  Integer total = 0;
  for (int i = 0; i < base->SubNodes().Count(); ++i) {
    TXMLToken* t = base->SubNodes().GetToken(i);
    if (!t || t->UpperTokenName() != u"FILE") continue;
    TNeeded e;
    e.Name = t->ReadString(u"Name", u"");
    e.MD5 = UpperCase(Trim(t->ReadString(u"MD5", u"")));
    TekFileName = e.Name;
    if (e.Name.empty()) {
      AddError(u"$QVT0250");
      return false;
    }
    // A name that would reach outside the database folder makes the whole index unusable.
    if (!IsSafeUpdateFileName(e.Name)) {
      AddError(u"$QVT0250 - " + e.Name);
      return false;
    }
    TFileDescr local;
    bool need = !GetFileInfo(DestPath + kBaseFolder + e.Name, local) ||
                UpperCase(Trim(local.MD5Txt)) != e.MD5;
    if (!need) continue;
    e.ServerName = t->ReadString(u"ServerName", u"");
    if (e.ServerName.empty()) e.ServerName = e.Name;
    e.Size = t->ReadInteger(u"Size", 0);
    total += e.Size;
    needed.push_back(std::move(e));
  }
  if (needed.empty()) {
    ResStatus = 1;
    Step(4);
    return true;
  }
  if (OnAnalizComplete) OnAnalizComplete(total);

  auto verified = [&](const TNeeded& e) {
    TFileDescr d;
    return GetFileInfo(TempPath + e.Name, d) && UpperCase(d.MD5Txt) == e.MD5 &&
           ContainerIsSound(TempPath + e.Name);
  };
  for (const auto& e : needed) {
    TekFileName = e.Name;
    if (verified(e)) continue;  // fetched by an earlier run that did not finish
    if (!FileLoader->LoadFile(ServerPath + e.ServerName, TempPath + e.Name, e.Size)) {
      AddError(u"$QVT0645 " + e.Name);
      return false;
    }
    if (!verified(e)) {
      // A damaged download is not kept: the next run fetches it again.
      win::DeleteFileW((TempPath + e.Name).c_str());
      AddError(u"$QVT0252 - " + e.Name);
      return false;
    }
  }

  Step(4);
  const String baseDir = DestPath + kBaseFolder;
  win::CreateDirectoryW(baseDir.c_str(), nullptr);
  for (const auto& e : needed) {
    TekFileName = e.Name;
    if (!verified(e)) {
      AddError(u"$QVT0251 - " + e.Name);
      return false;
    }
    // The new file goes in beside the old one and replaces it in one step; a copy that fails
    // leaves the old database in place and ends the run as a failure.
    const String target = baseDir + e.Name;
    const String staged = target + u".new";
    win::DeleteFileW(staged.c_str());
    bool ok = win::CopyFileW((TempPath + e.Name).c_str(), staged.c_str(), false);
    if (ok) {
      win::SetFileAttributesW(target.c_str(), win::FILE_ATTRIBUTE_NORMAL);
      ok = win::MoveFileExW(staged.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING);
    }
    if (!ok) {
      win::DeleteFileW(staged.c_str());
      AddError(u"$QVT0251 - " + e.Name);
      return false;
    }
    win::DeleteFileW((TempPath + e.Name).c_str());
  }
  ResStatus = 2;
  return true;
}

// ---- Update settings --------------------------------------------------------------------------

String UpdateSettingsFileName() {
  std::string exe = "qvt";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    exe.assign(buf, static_cast<size_t>(n));
    auto slash = exe.find_last_of('/');
    if (slash != std::string::npos) exe = exe.substr(slash + 1);
  }
  return ShellSettings().ProgramFolder + ChangeFileExt(UTF8ToString(exe), u".ini");
}

TUpdateSettings LoadUpdateSettings(const String& AIniFile) {
  TUpdateSettings s;
  TIniFile ini(AIniFile);
  Integer mode = ini.ReadInteger(u"Update", u"Mode", 0) & 0xFF;
  s.Mode = static_cast<Byte>(mode > 4 ? 0 : mode);
  s.Proxy = ini.ReadString(u"Update", u"Proxy", u"");
  s.ProxyUser = ini.ReadString(u"Update", u"ProxyUser", u"");
  s.ProxyPass = DecodeProxyPassword(ini.ReadString(u"Update", u"ProxyPass", u""));
  String server = Trim(ini.ReadString(u"Update", u"Server", u""));
  if (!server.empty()) SetUpdateServerHost(server);
  return s;
}

void SaveUpdateSettings(const String& AIniFile, const TUpdateSettings& ASettings) {
  TIniFile ini(AIniFile);
  ini.WriteInteger(u"Update", u"Mode", ASettings.Mode);
  ini.WriteString(u"Update", u"Proxy", ASettings.Proxy);
  ini.WriteString(u"Update", u"ProxyUser", ASettings.ProxyUser);
  ini.WriteString(u"Update", u"ProxyPass", EncodeProxyPassword(ASettings.ProxyPass));
}

String EncodeProxyPassword(const String& APassword) {
  AnsiString bytes = StringToAnsi(APassword);
  String out;
  for (size_t i = 0; i < 64; ++i) {
    uint8_t b = i < bytes.size() && i < APassword.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    out += IntToHex(static_cast<uint8_t>(b ^ PassKey(i)), 2);
  }
  return UpperCase(out);
}

String DecodeProxyPassword(const String& AStored) {
  String s = Trim(AStored);
  if (s.size() != 128) return s;
  AnsiString bytes;
  for (size_t i = 0; i < 64; ++i) {
    int hi = HexVal(s[2 * i]), lo = HexVal(s[2 * i + 1]);
    uint8_t v = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
    uint8_t b = static_cast<uint8_t>(v ^ PassKey(i));
    if (b == 0) break;
    bytes += static_cast<char>(b);
  }
  return AnsiToString(bytes);
}

String FormatConnectionModeText(Integer AMode, const String& AProxyServer,
                                const String& AProxyUser) {
  const String proxy = u"\"" + AProxyServer + u"\"";
  const String user = u"\"" + AProxyUser + u"\"";
  String text;
  switch (AMode) {
    case 0:
      text = u"$QVT0319";
      break;
    case 1:
      text = u"$QVT0880";
      break;
    case 2:
      text = u"$QVT1140 " + proxy;
      break;
    case 3:
      text = u"$QVT1142 " + proxy + u", $QVT0781=" + user;
      break;
    case 4:
      text = u"$QVT1141 " + proxy + u", $QVT0781=" + user;
      break;
    default:
      text = u"$QVT0512";
      break;
  }
  return TranslateStr(text);
}

// ---- Where updates come from ------------------------------------------------------------------

String UpdateServerHost() { return ServerHostSetting(); }
void SetUpdateServerHost(const String& AHost) { ServerHostSetting() = Trim(AHost); }

String DefaultUpdateURL(bool AHttps) {
  String host = ServerHostSetting();
  if (StartsText(u"http://", host) || StartsText(u"https://", host)) {
    if (!EndsStr(u"/", host)) host += u"/";
    return host;
  }
  return String(AHttps ? u"https://" : u"http://") + host + u"/secur/qvt_up5/";
}

bool& UpdateServerMode() {
  static bool mode = false;
  return mode;
}

bool RunAVUpdate(const String& AServerURL, Byte AConnectMode, const String& AProxyServer,
                 const String& AProxyUser, const String& AProxyPass) {
  if (AConnectMode > 4) return false;
  String url = Trim(AServerURL);
  if (url.empty()) url = DefaultUpdateURL();
  TQVTAutoUpdater u;
  u.ServerPath = url;
  u.ServerMode = UpdateServerMode();
  u.HTTPDownloadMode = static_cast<THTTPDownloadMode>(AConnectMode);
  if (AConnectMode >= 2) u.ProxyServer = AProxyServer;
  if (AConnectMode >= 3) {
    u.ProxyUser = AProxyUser;
    u.ProxyPass = AProxyPass;
  }
  String temp = Trim(ShellSettings().TempFolder);
  if (temp.empty()) temp = GetTempDir();
  if (temp.empty()) return false;
  u.TempPath = NormalizeDir(temp) + u"QVT\\";
  u.DestPath = ShellSettings().ProgramFolder;
  u.LocalVer = QVTLocalVersion;
  bool ok = u.Execute();
  if (ok && u.ResStatus != 1) ReloadDatabases();
  return ok;
}
