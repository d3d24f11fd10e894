#include "engine/zHTTPFileLoader.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "core/zStopSignal.h"
#include "engine/zCurl.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/FileHooks.h"
#include "rtl/SysUtils.h"

namespace {

std::string AgentName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "qvt";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Cardinal CurlToWinInetError(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { qcurl::easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { qcurl::slist_free_all(l); }
};

// The most bytes kept of an answer that is not the file (a proxy's login page, an error page):
// enough for any such page, whatever bound the caller set for the file itself.
constexpr Int64 kMaxAnswerPage = 1024 * 1024;

// Where the body goes: the save file, created on the first bytes (or at the end for an empty
// body), recreated empty when a request is sent again.
struct TBodySink {
  TCustomFileLoader* Loader = nullptr;
  String SaveName;
  Integer FullSize = 0;
  Int64 MaxSize = 0;  // 0: no bound
  std::unique_ptr<TFileStream> File;
  Int64 Written = 0;
  std::exception_ptr Error;
  bool GotBytes = false;
  bool TooLarge = false;
  long Status = 0;       // the status of the answer being received
  std::string Location;  // where the last redirect sent the client
  // The floor of progress: the bytes that arrived (of any answer) since the request went out, and
  // those counted at the start of the current interval.
  Int64 Arrived = 0;
  Int64 ArrivedAtMark = 0;
  std::chrono::steady_clock::time_point Mark;
  bool Stopped = false;
  bool Stalled = false;

  void Restart() {
    File.reset();
    Written = 0;
    GotBytes = false;
    TooLarge = false;
    Status = 0;
    Location.clear();
    Arrived = ArrivedAtMark = 0;
    Mark = std::chrono::steady_clock::now();
  }
  // The caller's bound holds for the file, the body of a successful answer; any other answer
  // (a proxy asking for its login, an error page) is held to the bound of such pages.
  Int64 Bound() const {
    if (Status >= 200 && Status < 300) return MaxSize;
    return kMaxAnswerPage;
  }
  void EnsureFile() {
    if (!File) File = std::make_unique<TFileStream>(SaveName, fmCreate);
  }
  void Progress() {
    if (Loader->OnFileCopyProgress)
      Loader->OnFileCopyProgress(Loader, static_cast<Integer>(Written), FullSize);
  }
};

size_t WriteBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<TBodySink*>(user);
  size_t n = size * nmemb;
  try {
    sink->Loader->LoadStep = 4;
    sink->GotBytes = true;
    sink->Arrived += static_cast<Int64>(n);
    // Not one byte past the bound is read or written: the transfer ends here.
    const Int64 bound = sink->Bound();
    if (bound > 0 && sink->Written + static_cast<Int64>(n) > bound) {
      sink->TooLarge = true;
      return 0;
    }
    sink->EnsureFile();
    sink->File->WriteBuffer(data, static_cast<Int64>(n));
    sink->Written += static_cast<Int64>(n);
    sink->Progress();
  } catch (...) {
    sink->Error = std::current_exception();
    return 0;  // aborts the transfer
  }
  return n;
}

// Called by libcurl about once a second while nothing arrives, more often while bytes flow: the
// stop request and the floor of progress are checked here, so neither a server that sends nothing
// nor one that drips a byte now and then holds the program.
int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<TBodySink*>(user);
  TCustomFileLoader& l = *sink->Loader;
  if (l.StopRequested ? l.StopRequested() : StopSignalled()) {
    sink->Stopped = true;
    return 1;  // aborts the transfer
  }
  if (l.MinProgressBytes > 0 && l.ProgressIntervalSec > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - sink->Mark >= std::chrono::seconds(l.ProgressIntervalSec)) {
      if (sink->Arrived - sink->ArrivedAtMark < l.MinProgressBytes) {
        sink->Stalled = true;
        return 1;
      }
      sink->Mark = now;
      sink->ArrivedAtMark = sink->Arrived;
    }
  }
  return 0;
}

// The header lines of every answer (a redirect's, a proxy's, the file's): the status line says
// which answer follows, and a body announced larger than its bound is refused before it is read.
size_t ReadHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<TBodySink*>(user);
  const size_t n = size * nmemb;
  const std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t blank = line.find(' ');
    sink->Status =
        blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    return n;
  }
  static const char kLocation[] = "location:";
  if (n > sizeof(kLocation) - 1 &&
      strncasecmp(line.c_str(), kLocation, sizeof(kLocation) - 1) == 0) {
    std::string where = line.substr(sizeof(kLocation) - 1);
    const size_t first = where.find_first_not_of(" \t");
    const size_t last = where.find_last_not_of(" \t\r\n");
    sink->Location =
        first == std::string::npos ? std::string() : where.substr(first, last - first + 1);
    return n;
  }
  static const char kLength[] = "content-length:";
  if (n > sizeof(kLength) - 1 && strncasecmp(line.c_str(), kLength, sizeof(kLength) - 1) == 0) {
    const long long announced = std::strtoll(line.c_str() + sizeof(kLength) - 1, nullptr, 10);
    const Int64 bound = sink->Bound();
    if (bound > 0 && announced > bound) {
      sink->TooLarge = true;
      return 0;  // aborts the transfer
    }
  }
  return n;
}

// "scheme://user[:password]@host...": a login of the server's own in the URL.
bool UrlHoldsLogin(const std::string& AUrl) {
  const size_t scheme = AUrl.find("://");
  if (scheme == std::string::npos) return false;
  const size_t start = scheme + 3;
  const size_t end = AUrl.find_first_of("/?#", start);
  const size_t at = AUrl.find('@', start);
  return at != std::string::npos && (end == std::string::npos || at < end);
}

bool StartsWithHttps(const std::string& AUrl) {
  return strncasecmp(AUrl.c_str(), "https:", 6) == 0;
}

}  // namespace

bool THTTPFileLoader::LoadFile(const String& AFileName, const String& ASaveName,
                               Integer AFileSize) {
  LoadStep = 0;
  GetLastErrorCode = 0;
  Stopped = Stalled = false;
  win::DeleteFileW(ASaveName.c_str());

  const std::string agent = AgentName();
  if (OnFileCopyProgress) OnFileCopyProgress(this, 0, AFileSize);

  LoadStep = 1;
  const auto mode = static_cast<uint8_t>(FDownloadMode);
  if (mode > hdmProxyAuthNTLM) {
    GetLastErrorCode = win::ERROR_INVALID_PARAMETER;
    win::SetLastError(GetLastErrorCode);
    return false;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(qcurl::easy_init());
  if (!curl) {
    GetLastErrorCode = ERROR_INTERNET_INTERNAL_ERROR;
    win::SetLastError(GetLastErrorCode);
    return false;
  }
  CURL* h = curl.get();
  const std::string url = UTF8Encode(AFileName);
  const std::string proxy = UTF8Encode(FProxyServer);
  const std::string login = UTF8Encode(FProxyServerLogin);
  const std::string passwd = UTF8Encode(FProxyServerPasswd);

  TBodySink sink;
  sink.Loader = this;
  sink.SaveName = ASaveName;
  sink.FullSize = AFileSize;
  sink.MaxSize = MaxSize;
  HTTPStatus = 0;

  qcurl::easy_setopt(h, CURLOPT_URL, url.c_str());
  qcurl::easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  qcurl::easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  qcurl::easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  qcurl::easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  qcurl::easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  qcurl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  qcurl::easy_setopt(h, CURLOPT_BUFFERSIZE, 2048L);
  // Redirects are followed, as the system's HTTP client does, to http and https only; a load
  // that began on https stays on https (a redirect to plain http would hand the transfer to
  // whoever sits on the way).
  const bool secure = StartsWithHttps(url);
  qcurl::easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  qcurl::easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  qcurl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  qcurl::easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // A connection attempt ends after a minute rather than never, as with the system's client; the
  // stop request and the floor of progress are checked all along (TransferProgress).
  qcurl::easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  qcurl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  qcurl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TransferProgress);
  qcurl::easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  if (!FTrusted.empty()) {
    curl_blob blob{const_cast<char*>(FTrusted.data()), FTrusted.size(), CURL_BLOB_COPY};
    qcurl::easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  switch (mode) {
    case hdmIESettings:
      break;  // libcurl takes the proxy of the environment (http_proxy, https_proxy, no_proxy)
    case hdmDirectConnection:
      qcurl::easy_setopt(h, CURLOPT_PROXY, "");
      break;
    default:
      qcurl::easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
      qcurl::easy_setopt(h, CURLOPT_NOPROXY, "");
      break;
  }
  if (mode != hdmProxyAuthNTLM) qcurl::easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // The integrated login of mode 4: a server login (one the URL holds) goes by NTLM alone, never
  // as Basic in the clear. The proxy login is never a server login, in any mode: without a login
  // of its own the server is offered none.
  if (mode == hdmProxyAuthNTLM)
    qcurl::easy_setopt(h, CURLOPT_HTTPAUTH,
                       long(UrlHoldsLogin(url) ? CURLAUTH_NTLM : CURLAUTH_NONE));

  std::unique_ptr<curl_slist, SlistDeleter> noCache;
  noCache.reset(qcurl::slist_append(nullptr, "Pragma: no-cache"));
  qcurl::slist_append(noCache.get(), "Cache-Control: no-cache");
  std::unique_ptr<curl_slist, SlistDeleter> reloadOnly(
      qcurl::slist_append(nullptr, "Cache-Control: no-cache"));

  auto perform = [&]() -> CURLcode {
    sink.Restart();
    return qcurl::easy_perform(h);
  };
  auto responded = [&]() {
    long code = 0;
    qcurl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code != 0 || sink.GotBytes;
  };
  // A redirect of an https load to another scheme (a Location with a scheme, not https) was
  // refused.
  auto leftHttps = [&](CURLcode c) {
    if (!secure || c != CURLE_UNSUPPORTED_PROTOCOL) return false;
    const std::string& next = sink.Location;
    const size_t colon = next.find(':');
    return colon != std::string::npos && next.find('/') > colon && !StartsWithHttps(next);
  };
  auto fail = [&](CURLcode c) {
    sink.File.reset();
    if (sink.Error) std::rethrow_exception(sink.Error);
    Stopped = sink.Stopped;
    Stalled = sink.Stalled;
    GetLastErrorCode = sink.TooLarge || c == CURLE_FILESIZE_EXCEEDED ? ERROR_FILE_TOO_LARGE
                       : sink.Stopped ? ERROR_INTERNET_OPERATION_CANCELLED
                       : sink.Stalled ? ERROR_INTERNET_TIMEOUT
                       : leftHttps(c) ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR
                                      : CurlToWinInetError(c);
    win::SetLastError(GetLastErrorCode);
    return false;
  };

  LoadStep = 2;
  qcurl::easy_setopt(h, CURLOPT_HTTPHEADER, noCache.get());
  CURLcode rc = perform();
  // A stop or a server that makes no progress ends the call: nothing is tried again.
  auto endedEarly = [&] { return sink.Stopped || sink.Stalled; };
  if (rc != CURLE_OK && !responded() && !sink.Error && !endedEarly()) {
    if (mode == hdmProxyAuthNTLM) return fail(rc);
    LoadStep = 21;
    GetLastErrorCode = CurlToWinInetError(rc);
    qcurl::easy_setopt(h, CURLOPT_HTTPHEADER, reloadOnly.get());
    rc = perform();
    if (rc != CURLE_OK && !responded() && !sink.Error) return fail(rc);
  }
  if (rc == CURLE_OK) {
    LoadStep = 3;
    long status = 0;
    // The request goes out again with the credentials; its answer replaces the first one.
    auto resend = [&]() { rc = perform(); };
    if (mode == hdmProxyAuth || mode == hdmProxyAuthNTLM) {
      const bool ntlm = mode == hdmProxyAuthNTLM;
      LoadStep = ntlm ? 35 : 31;
      if (qcurl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
      LoadStep = ntlm ? 36 : 32;
      if (status == 407) {
        // The proxy's login, to the proxy only: in mode 3 by the safest scheme the proxy offers,
        // in mode 4 by NTLM alone.
        LoadStep = ntlm ? 37 : 33;
        if (!login.empty()) qcurl::easy_setopt(h, CURLOPT_PROXYUSERNAME, login.c_str());
        if (!passwd.empty()) qcurl::easy_setopt(h, CURLOPT_PROXYPASSWORD, passwd.c_str());
        qcurl::easy_setopt(h, CURLOPT_PROXYAUTH,
                           static_cast<long>(ntlm ? CURLAUTH_NTLM : CURLAUTH_ANY));
        resend();
      } else if (ntlm && status == 401) {
        // The server asks for a login of its own: the proxy's is not one. A login the URL holds
        // was already offered (by NTLM); without one the server's answer stands.
        LoadStep = 38;
      }
    }
  }
  {
    long status = 0;
    if (qcurl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
      HTTPStatus = static_cast<Integer>(status);
  }
  if (rc != CURLE_OK) {
    // The body broke off (or the file could not be written): the partial file is removed, so a
    // caller never takes a truncated download for a whole one.
    LoadStep = 4;
    sink.File.reset();
    win::DeleteFileW(ASaveName.c_str());
    return fail(rc);
  }
  LoadStep = 4;
  sink.EnsureFile();  // an empty body still gives an (empty) file
  sink.File.reset();
  sink.Progress();  // the read that delivered nothing
  return true;
}

String LoadFailureNote(const TCustomFileLoader& ALoader) {
  if (ALoader.Stopped) return u" - $QVT2492";
  if (ALoader.Stalled)
    return u" - $QVT2490 " + IntToStr(Integer(ALoader.MinProgressBytes)) + u" $QVT2491 " +
           IntToStr(ALoader.ProgressIntervalSec) + u" s";
  return String();
}
