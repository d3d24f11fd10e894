#pragma once
// The database updater: TQVTAutoUpdater fetches the update index ("qvtupd.zip" holding
// "file.dta") from the update server, downloads the database files that are missing or differ,
// checks each download (its digest, and a database container's own checksum) and only then puts
// them into the database folder. Also the update settings (section "Update" of the program's INI
// file, the proxy password encoding), the one-line text of a connection setting, and the update
// launcher the script functions use. Index names never leave the temporary and database folders.

#include <functional>
#include <memory>

#include "engine/zHTTPFileLoader.h"
#include "rtl/RtlTypes.h"

struct TFileDescr {
  String Name;
  Integer Size = 0;
  String MD5Txt;
};

using TOnStep = std::function<void(Integer AStep)>;
using TOnFileOperation = std::function<void(const String& AFileName, Integer ATek, Integer AMax)>;
using OnAnalizComplete = std::function<void(Integer DownloadSize)>;

class TQVTAutoUpdater {
 public:
  TQVTAutoUpdater() = default;
  ~TQVTAutoUpdater();
  TQVTAutoUpdater(const TQVTAutoUpdater&) = delete;
  TQVTAutoUpdater& operator=(const TQVTAutoUpdater&) = delete;

  static bool GetFileInfo(const String& AFileName, TFileDescr& FileDescr);
  bool Execute();

  TOnStep OnStep;
  TOnFileOperation OnFileOperation;
  ::OnAnalizComplete OnAnalizComplete;

  String ServerPath;  // ends in "/"
  String DestPath;    // the folder holding "Base\", ends in "\"
  String TempPath;    // ends in "\"
  THTTPDownloadMode HTTPDownloadMode = hdmIESettings;
  String ProxyServer, ProxyUser, ProxyPass;
  bool ServerMode = false;
  String LastError;
  String TekFileName;
  double LocalVer = 0;
  double CurrentVer = 0;
  Integer ResStatus = 0;

  // The loader of a run; tests may install their own before Execute (nullptr: a THTTPFileLoader).
  std::function<std::unique_ptr<TCustomFileLoader>()> CreateLoader;

 private:
  bool Run();
  void AddError(const String& AText);
  void Step(Integer AStep) {
    if (OnStep) OnStep(AStep);
  }
  std::unique_ptr<TCustomFileLoader> FileLoader;
};

// True when an update index names a file that stays inside its folder: not empty, no "\" or "/",
// no ":", not "." or "..", no control characters.
bool IsSafeUpdateFileName(const String& AName);

// The program's version as the updater compares it.
constexpr double QVTLocalVersion = 5.77;

// ---- Update settings ----------------------------------------------------------------------------

struct TUpdateSettings {
  Byte Mode = 0;
  String Proxy, ProxyUser, ProxyPass;  // ProxyPass decoded
};

// The INI file named after the executable (its folder, its name with ".ini").
String UpdateSettingsFileName();
TUpdateSettings LoadUpdateSettings(const String& AIniFile);
void SaveUpdateSettings(const String& AIniFile, const TUpdateSettings& ASettings);
// The stored form: always 128 upper-case hexadecimal characters.
String EncodeProxyPassword(const String& APassword);
// A stored value of 128 characters is decoded; any other is the password as it stands.
String DecodeProxyPassword(const String& AStored);

// The connection setting as one translated line; the password is never part of it.
String FormatConnectionModeText(Integer AMode, const String& AProxyServer,
                                const String& AProxyUser);

// ---- Where updates come from ----------------------------------------------------------------

// The update server's base URLs (https first), each ending in "/secur/qvt_up5/". Setting "Server"
// of section "Update" (a host, or a URL) replaces the built-in host.
String UpdateServerHost();
void SetUpdateServerHost(const String& AHost);
String DefaultUpdateURL(bool AHttps = true);
// The process-wide server mode (setup option ExtUpdates): keeps a copy of the index in "Base\".
bool& UpdateServerMode();

// The update launcher of the script functions: one run with the given location (empty: the
// default), connection mode (above 4: false at once) and proxy data; reloads the databases when
// files were installed.
bool RunAVUpdate(const String& AServerURL, Byte AConnectMode, const String& AProxyServer,
                 const String& AProxyUser, const String& AProxyPass);
