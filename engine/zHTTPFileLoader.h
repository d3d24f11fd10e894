#pragma once
// The program's own HTTP client: one URL into one local file, with progress events and a step
// code (LoadStep) telling where a failed load stopped. Built over libcurl; the five connection
// modes map onto its proxy options (mode 0 takes the proxy from the environment, as the system's
// Internet settings of this machine). Credentials are answered only after the peer asks for them
// (407 from the proxy, 401 from the server in mode 4), and are never logged. A caller may bound
// the file's body (MaxSize): the transfer stops at that size and the load fails, nothing kept;
// other answers (a proxy's login page, an error page) have a bound of their own. Redirects are
// followed, but a load that began on https never continues on plain http.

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
};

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
constexpr Cardinal ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr Cardinal ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr Cardinal ERROR_INTERNET_SECURE_FAILURE = 12175;
// An https load was redirected to plain http: refused, the redirect is never followed.
constexpr Cardinal ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
// The body passed the caller's MaxSize (the system's own code for a file too large).
constexpr Cardinal ERROR_FILE_TOO_LARGE = 223;
