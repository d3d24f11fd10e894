#pragma once
// The program's own HTTP client: one URL into one local file, with progress events and a step
// code (LoadStep) telling where a failed load stopped. Built over libcurl; the five connection
// modes map onto its proxy options (mode 0 takes the proxy from the environment, as the system's
// Internet settings of this machine). The proxy login is the proxy's alone: it is answered only to
// a proxy's 407, never to a server; a server's 401 gets only a login of its own (one the URL
// holds). In mode 4 (integrated login) every login goes by NTLM, never as Basic in the clear.
// Logins are never logged. A caller may bound the file's body (MaxSize): the transfer stops at
// that size and the load fails, nothing kept; other answers (a proxy's login page, an error page)
// have a bound of their own. Redirects are followed, but a load that began on https never
// continues on plain http. A transfer ends within about a second of a stop request, and one that
// brings less than a floor of bytes in an interval (a server that drips) ends as failed: in both
// cases the partial file is removed.

#include <cstdint>
#include <functional>
#include <string>

#include "rtl/RtlTypes.h"

class TCustomFileLoader;

// Sender, bytes written so far, the size the caller announced.
using TFileCopyProgress =
    std::function<void(TCustomFileLoader* Sender, Integer ASize, Integer AFullSize)>;

// Stored as one byte (the Mode of the update settings).
enum THTTPDownloadMode : uint8_t {
  hdmIESettings = 0,
  hdmDirectConnection = 1,
  hdmProxy = 2,
  hdmProxyAuth = 3,
  hdmProxyAuthNTLM = 4,
};

class TCustomFileLoader {
 public:
  TCustomFileLoader() = default;
  virtual ~TCustomFileLoader() = default;
  TCustomFileLoader(const TCustomFileLoader&) = delete;
  TCustomFileLoader& operator=(const TCustomFileLoader&) = delete;

  // True when the whole response body was written to ASaveName. File errors raise the stream's
  // exception.
  virtual bool LoadFile(const String& AFileName, const String& ASaveName, Integer AFileSize) = 0;

  TFileCopyProgress OnFileCopyProgress;
  Integer LoadStep = 0;
  Cardinal GetLastErrorCode = 0;
  // The most bytes the file may have, the body of the successful answer (0: no bound). A longer
  // body ends the load as a failure (LoadStep 4, ERROR_FILE_TOO_LARGE) as soon as it passes the
  // bound, or at once when its announced length does; ASaveName is removed. A proxy's request
  // for its login (407) is not held to it: its page is read and the request sent again.
  Int64 MaxSize = 0;
  // The HTTP status of the last answer of the last call (0: none arrived).
  Integer HTTPStatus = 0;
  // Asked about once a second while a transfer runs; true ends it (LoadStep 4,
  // ERROR_INTERNET_OPERATION_CANCELLED, Stopped). Unset: a stop signal of the process ends it.
  std::function<bool()> StopRequested;
  // The floor of real progress: a transfer that brings fewer than MinProgressBytes of the body in
  // ProgressIntervalSec seconds (counted from the request) is ended (ERROR_INTERNET_TIMEOUT,
  // Stalled). 0 in either: no floor.
  Int64 MinProgressBytes = 4096;
  Integer ProgressIntervalSec = 30;
  // How the last call ended early, when it did.
  bool Stopped = false;
  bool Stalled = false;
};

// What a failed load's caller adds to its error line when the load was ended by the floor of
// progress or by a stop request (" - " and the reason); empty otherwise.
String LoadFailureNote(const TCustomFileLoader& ALoader);

class THTTPFileLoader : public TCustomFileLoader {
 public:
  THTTPFileLoader() = default;

  bool LoadFile(const String& AFileName, const String& ASaveName, Integer AFileSize) override;

  THTTPDownloadMode DownloadMode() const { return FDownloadMode; }
  void SetDownloadMode(THTTPDownloadMode V) { FDownloadMode = V; }
  const String& ProxyServer() const { return FProxyServer; }
  void SetProxyServer(const String& V) { FProxyServer = V; }
  const String& ProxyServerLogin() const { return FProxyServerLogin; }
  void SetProxyServerLogin(const String& V) { FProxyServerLogin = V; }
  void SetProxyServerPasswd(const String& V) { FProxyServerPasswd = V; }
  // The certificates (PEM) an https server must chain to, in place of the system's (empty: the
  // system's).
  void SetTrustedCertificates(const std::string& APem) { FTrusted = APem; }

 private:
  std::string FTrusted;
  String FProxyServerPasswd;
  String FProxyServer;
  String FProxyServerLogin;
  THTTPDownloadMode FDownloadMode = hdmIESettings;
};

// Windows-style error codes the loader leaves in GetLastErrorCode (the WinINet numbering).
constexpr Cardinal ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr Cardinal ERROR_INTERNET_INVALID_URL = 12005;
constexpr Cardinal ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr Cardinal ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr Cardinal ERROR_INTERNET_TIMEOUT = 12002;
constexpr Cardinal ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr Cardinal ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr Cardinal ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr Cardinal ERROR_INTERNET_SECURE_FAILURE = 12175;
// An https load was redirected to plain http: refused, the redirect is never followed.
constexpr Cardinal ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
// The body passed the caller's MaxSize (the system's own code for a file too large).
constexpr Cardinal ERROR_FILE_TOO_LARGE = 223;
