#pragma once
// The program's own HTTP client: one URL into one local file, with progress events and a step
// code (LoadStep) telling where a failed load stopped. Built over libcurl; the five connection
// modes map onto its proxy options (mode 0 takes the proxy from the environment, as the system's
// Internet settings of this machine). Credentials are answered only after the peer asks for them
// (407 from the proxy, 401 from the server in mode 4), and are never logged. A caller may bound
// the body (MaxSize): the transfer stops at that size and the load fails, nothing kept.

#include <cstdint>
#include <functional>

#include "rtl/RtlTypes.h"

class TCustomFileLoader;

// libcurl's global state, set up once for the process (every client of libcurl calls it first).
void EnsureCurlGlobal();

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
  // The most bytes a body may have (0: no bound). A longer body ends the load as a failure
  // (LoadStep 4, ERROR_FILE_TOO_LARGE) as soon as it passes the bound; ASaveName is removed.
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

 private:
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
// The body passed the caller's MaxSize (the system's own code for a file too large).
constexpr Cardinal ERROR_FILE_TOO_LARGE = 223;
