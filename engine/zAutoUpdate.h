#pragma once
// The database updater: TQVTAutoUpdater fetches the update index ("qvtupd.zip" holding
// "file.dta" and its signature "file.sig") from the update server, checks the signature with the
// program's public key before it reads a byte of the index, downloads the database files that are
// missing or differ (never past the size the index gives), checks each download (its digests, and
// a database container's own checksum) and only then puts them into the database folder. Databases
// carry scripts and rules that the program runs, so nothing unsigned is installed, and no index
// older than the one the installed databases came from (its date and version, signed with it,
// against the copy kept as "Base\qvtupd.cur") or older than the installed databases themselves
// (the newest date of their headers: a floor from the first start): an old signed index replayed
// by a server or by whoever sits on the way changes nothing. Also the update
// settings (section "Update" of the program's INI file, the proxy password encoding), the one-line
// text of a connection setting, and the update launcher the script functions use. Index names
// never leave the temporary and database folders.

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

struct TUpdateIndex;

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
  // The public key (PEM) the index signature is checked with; empty: UpdatePublicKeyFile().
  String PublicKeyFile;
  // The certificates (PEM) the update server's https must chain to; empty: the system's.
  String CAFile;

  // The loader of a run; tests may install their own before Execute (nullptr: a THTTPFileLoader).
  std::function<std::unique_ptr<TCustomFileLoader>()> CreateLoader;

 private:
  bool Run();
  void AddError(const String& AText);
  // The index the installed databases came from ("Base\qvtupd.cur"), read when its signature
  // holds with the key; false when there is none or it cannot be used (then said in the log).
  bool ReadInstalledIndex(const std::string& AKeyPem, TUpdateIndex& AOut);
  // Keeps this run's signed index archive as the record of the installed databases.
  bool KeepInstalledIndex();
  void Step(Integer AStep) {
    if (OnStep) OnStep(AStep);
  }
  std::unique_ptr<TCustomFileLoader> FileLoader;
  bool FAuthentic = false;  // the index of this run carried a valid signature
};

// True when an update index names a file that stays inside its folder: not empty, no "\" or "/",
// no ":", not "." or "..", no control characters.
bool IsSafeUpdateFileName(const String& AName);

// ---- The update index -------------------------------------------------------------------------

// What "qvtupd.zip" holds: the index "file.dta" and its detached signature "file.sig" (the raw
// signature of the index bytes: 64 bytes for an Ed25519 key).
struct TUpdateArchive {
  std::string Index;
  std::string Signature;
  bool Signed = false;  // the archive has a "file.sig"
};
// Reads the two entries from the archive's bytes; false when the archive is damaged, holds no
// "file.dta", or an entry passes its size bound.
bool ReadUpdateArchive(const void* AData, size_t ASize, TUpdateArchive& AOut);

enum class TIndexSignature { Valid, BadKey, Invalid };
// Checks ASignature over AIndex with the public key in APublicKeyPem (Ed25519 or Ed448 keys sign
// the bytes themselves, other keys a SHA-256 digest of them).
TIndexSignature VerifyUpdateSignature(const std::string& AIndex, const std::string& ASignature,
                                      const std::string& APublicKeyPem);

struct TUpdateIndexEntry {
  String Name, ServerName, MD5, SHA256;  // digests upper-cased and trimmed; SHA256 may be empty
  Integer Size = 0;
};
struct TUpdateIndex {
  bool HasRoot = false;
  double MinVer = 0, CurVer = 0;
  // The root's Date ("YYYY-MM-DD HH:NN:SS", when the index was made) as YYYYMMDDHHNNSS; 0 when
  // absent or not a date. DateText is the attribute as written.
  Int64 Date = 0;
  String DateText;
  bool HasBase = false;
  std::vector<TUpdateIndexEntry> Files;  // the FILE children of QVT\BASE, in document order
};
// True when ANew is older than AInstalled by what both were signed with: its date is before the
// installed one's (an index without a date is older than any with one), or its CurVer is lower.
bool IsOlderUpdateIndex(const TUpdateIndex& ANew, const TUpdateIndex& AInstalled);
// "YYYY-MM-DD HH:NN:SS" (the time may be left out) as YYYYMMDDHHNNSS; 0 when it is no date.
Int64 UpdateIndexDate(const String& AText);
// The newest date of the database containers ("*.qvt") of the folder, from their headers, as
// YYYYMMDDHHNNSS, and that database's file name; 0 when the folder holds none. An index older
// than that is refused, with or without the record of the installed index.
Int64 InstalledDatabasesDate(const String& ABaseFolder, String& AFileName);

// Parses the index text (ANSI bytes). False with AError set for an entry without a name
// ("$QVT0250") or with a name that leaves its folder ("$QVT0250 - " + name); the entries before it
// are in AOut.
bool ParseUpdateIndex(const std::string& ABytes, TUpdateIndex& AOut, String& AError);

// The program's version as the updater compares it.
constexpr double QVTLocalVersion = 5.77;

// ---- Update settings ----------------------------------------------------------------------------

struct TUpdateSettings {
  Byte Mode = 0;
  String Proxy, ProxyUser, ProxyPass;  // ProxyPass decoded
  String Server;                       // "Server": the update server's host or URL; empty: built in
};

// The INI file named after the executable (its folder, its name with ".ini").
String UpdateSettingsFileName();
// The public key of the updates: setting "PublicKey" of section "Update" (a host path, or a path
// relative to the program's folder), else "qvtupd.pub" beside the executable.
String UpdatePublicKeyFile(const String& AIniFile = String());
// The certificates an https update server must chain to: setting "CAFile" of section "Update"
// (a host path, or a path relative to the program's folder, as "PublicKey"); empty: the system's.
String UpdateCAFile(const String& AIniFile = String());
TUpdateSettings LoadUpdateSettings(const String& AIniFile);
// Written as the program's other settings are (UpdateSettingsFile): false, with the reason in AWhy,
// when the file was not written.
bool SaveUpdateSettings(const String& AIniFile, const TUpdateSettings& ASettings,
                        String* AWhy = nullptr);
// The stored form: always 128 upper-case hexadecimal characters.
String EncodeProxyPassword(const String& APassword);
// A stored value of 128 characters is decoded; any other is the password as it stands.
String DecodeProxyPassword(const String& AStored);

// The connection setting as one translated line; the password is never part of it.
String FormatConnectionModeText(Integer AMode, const String& AProxyServer,
                                const String& AProxyUser);

// ---- Where updates come from ----------------------------------------------------------------

// The update server's base URL for https or http, ending in "/secur/qvt_up5/" on AServer (the
// setting "Server" of section "Update": a host, or a whole URL taken as it stands); empty when
// AServer is: no update server is built in, the settings name it.
String DefaultUpdateURL(bool AHttps = true, const String& AServer = String());
// What the user is told where no update source is set: that none is, and where to set it (the
// settings file, its section and value), as message keys with the file's name.
String NoUpdateSourceText(const String& AIniFile = String());
// The process-wide server mode (setup option ExtUpdates): keeps a copy of the index in "Base\".
bool& UpdateServerMode();

// The update launcher of the script functions: one run with the given location (empty: the
// default, on the server the settings name; with none set, the log says so and nothing is tried),
// connection mode (above 4: false at once) and proxy data; reloads the databases when files were
// installed.
bool RunAVUpdate(const String& AServerURL, Byte AConnectMode, const String& AProxyServer,
                 const String& AProxyUser, const String& AProxyPass);
