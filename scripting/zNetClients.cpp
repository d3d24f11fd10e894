/*
 * Sends one e-mail over SMTP or one file over FTP through libcurl's easy interface. Both senders
 * check their input before they create a handle, apply CommonOptions, add the options of their
 * protocol and block in easy_perform. During that call libcurl pulls the data through a read
 * callback and asks StopProgress whether to go on. The mail is built completely in memory by
 * BuildMailText, while the file is read from disk piece by piece. Afterwards the flags left by the
 * callbacks are looked at before libcurl's own error, because they name the real reason.
 */
#include "scripting/zNetClients.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "core/zHash.h"
#include "core/zShellSettings.h"
#include "core/zStopSignal.h"
#include "engine/zCurl.h"
#include "engine/zHTTPFileLoader.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"

namespace {

struct TCurlFree {
  void operator()(CURL* c) const { qcurl::easy_cleanup(c); }
};
struct TListFree {
  void operator()(curl_slist* l) const { qcurl::slist_free_all(l); }
};

// A NUL counts too: the texts reach libcurl through c_str(), which would end at it.
bool HasLineBreak(const String& s) {
  return s.find_first_of(u"\r\n") != String::npos || s.find(u'\0') != String::npos;
}

// "host" or "host:port" (an IPv6 address in brackets) as a URL authority; false for anything
// that is not (a user part, a path, a query, blanks, characters outside ASCII).
bool ServerAuthority(const String& AServer, std::string& AOut) {
  // Works by a list of allowed characters, so "user@host" fails at the "@" and "host/x" at the
  // "/". Blanks around the name are dropped first, and AOut is left alone when the answer is
  // false.
  const String s = Trim(AServer);
  if (s.empty() || s.size() > 255) return false;
  for (char16_t c : s) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_' || c == u':' ||
                    c == u'[' || c == u']';
    if (!ok) return false;
  }
  AOut = UTF8Encode(s);
  return true;
}

// What the progress callback asks: the caller's stop (else the process's stop signal), and whether
// it ended the transfer.
struct TStopCheck {
  const TTransferStop* Stop = nullptr;
  bool Stopped = false;
};

// Called by libcurl about once a second while nothing moves (also while it connects and waits for
// the server's greeting), more often while bytes flow.
int StopProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* check = static_cast<TStopCheck*>(user);
  // The condition covers both tests: a pointer is there and the function it points to is not
  // empty. A caller's stop replaces the process signal, which is then not asked.
  if (check->Stop && *check->Stop ? (*check->Stop)() : StopSignalled()) {
    // Remembered here because the result code only says that a callback aborted the transfer.
    check->Stopped = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// The common settings of a transfer: no signals, the error text, time-outs that end a dead
// connection, the stop looked at all along, the one protocol allowed.
void CommonOptions(CURL* h, char* AErrorBuf, TStopCheck* AStop, const char* AProtocol) {
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  qcurl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Progress is off by default in libcurl, and StopProgress would then not be called.
  qcurl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  qcurl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopProgress);
  qcurl::easy_setopt(h, CURLOPT_XFERINFODATA, AStop);
  qcurl::easy_setopt(h, CURLOPT_ERRORBUFFER, AErrorBuf);
  qcurl::easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
  // Together with the next option: less than 1 byte per second for 60 seconds ends the transfer.
  qcurl::easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  qcurl::easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  qcurl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, AProtocol);
}

String CurlError(CURLcode rc, const char* AErrorBuf) {
  // libcurl does not fill the buffer for every error. The callers zero it beforehand, so an empty
  // text selects the general one for the code.
  const char* text = AErrorBuf && *AErrorBuf ? AErrorBuf : qcurl::easy_strerror(rc);
  return UTF8ToString(text);
}

std::string Base64(const std::string& bytes) { return EncodeBase64(bytes); }

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const uint8_t* data, size_t size) {
  const std::string b = Base64(std::string(reinterpret_cast<const char*>(data), size));
  std::string out;
  // Room for the line ends as well: 100 bytes become 136 characters, sent as lines of 76 and 60,
  // and 136 + 1 * 2 + 2 = 140 is the final size. Empty data gives no line at all.
  out.reserve(b.size() + b.size() / 76 * 2 + 2);
  for (size_t i = 0; i < b.size(); i += 76) {
    out.append(b, i, 76);
    out += "\r\n";
  }
  return out;
}

bool PrintableAscii(const String& s) {
  for (char16_t c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// No line break may end a header early: they become blanks.
String OneLine(const String& s) {
  // Each character is replaced by one blank, so the length stays and "a\r\nb" gets two blanks.
  // BuildMailText relies on this for its header values, whether or not its caller has checked
  // them.
  String r = s;
  for (char16_t& c : r)
    if (c == u'\r' || c == u'\n' || c == 0) c = u' ';
  return r;
}

std::string QuotedName(const String& AName) {
  const String n = OneLine(AName);
  if (!PrintableAscii(n)) return "\"" + EncodeMailHeader(n) + "\"";
  std::string out = "\"";
  for (char c : UTF8Encode(n)) {
    // Within the quotes a quote or backslash needs a backslash before it, or the name would end
    // early or lose a character.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string MailDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC, to match the fixed "+0000" at the end of the format.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string NewBoundary() {
  std::random_device rd;
  char buf[64];
  // The "_" is not a base64 character, so the boundary cannot turn up inside an encoded part; the
  // 64 random bits make each message's boundary different in practice.
  std::snprintf(buf, sizeof buf, "=_qvt_%08x%08x", rd(), rd());
  return buf;
}

struct TUpload {
  const std::string* Text = nullptr;
  size_t Pos = 0;
};

size_t ReadText(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<TUpload*>(user);
  // Pos never passes the end of the text, so once everything is handed over this is 0, and
  // returning 0 tells libcurl that the upload is complete. A text of 100 bytes with a larger
  // buffer takes two calls: 100, then 0.
  const size_t left = u->Text->size() - u->Pos;
  const size_t take = std::min(left, size * n);
  std::memcpy(buf, u->Text->data() + u->Pos, take);
  u->Pos += take;
  return take;
}

}  // namespace

const char16_t kTransferStopped[] = u"the transfer was stopped";

std::vector<String> ParseMailAddresses(const String& AList) {
  std::vector<String> out;
  size_t start = 0;
  // With "<=" an empty list or a trailing separator gives one last empty part, which is dropped
  // below. The loop ends because start becomes size + 1 after the last part.
  while (start <= AList.size()) {
    size_t end = AList.find_first_of(u",;", start);
    if (end == String::npos) end = AList.size();
    String part = Trim(AList.substr(start, end - start));
    // The first "<" and the last ">" enclose the address; a part without such a pair is taken
    // whole, and "<>" leaves nothing and is dropped.
    const size_t lt = part.find(u'<'), gt = part.rfind(u'>');
    if (lt != String::npos && gt != String::npos && gt > lt)
      part = Trim(part.substr(lt + 1, gt - lt - 1));
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::string EncodeMailHeader(const String& AText) {
  if (PrintableAscii(AText)) return UTF8Encode(AText);
  // Words of at most 45 bytes of UTF-8 (60 base64 characters), never splitting a character.
  std::string out, chunk;
  // Ends the current word. The line break followed by a blank continues the header on the next
  // line, and readers drop that gap between two encoded words.
  auto flush = [&] {
    if (chunk.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(chunk) + "?=";
    chunk.clear();
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    size_t n = 1;
    // A high surrogate takes the next unit along, so that both halves are encoded as one
    // character; the loop then skips the second half.
    if (AText[i] >= 0xD800 && AText[i] < 0xDC00 && i + 1 < AText.size()) n = 2;
    const std::string ch = UTF8Encode(StringView(AText).substr(i, n));
    // For 30 letters of 2 bytes, 22 fit (44 bytes); the 23rd would make 46, so the word is closed
    // and the other 8 go into a second one. A full word has 60 + 12 = 72 characters, within the 75
    // that RFC 2047 allows.
    if (chunk.size() + ch.size() > 45) flush();
    chunk += ch;
    i += n - 1;
  }
  flush();
  return out;
}

std::string BuildMailText(const TMailMessage& AMsg, const std::string& ADate,
                          const std::string& ABoundary) {
  std::string to;
  for (const String& r : AMsg.Recipients) to += (to.empty() ? "" : ", ") + UTF8Encode(OneLine(r));
  std::string m;
  m += "Date: " + ADate + "\r\n";
  m += "From: " + UTF8Encode(OneLine(AMsg.From)) + "\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + EncodeMailHeader(OneLine(AMsg.Subject)) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "X-Mailer: QVT\r\n";
  const std::string body = UTF8Encode(AMsg.HtmlBody);
  // Starts with its own headers, so the same text can finish the message's header block or stand
  // as the first part of a multipart message.
  const std::string html =
      "Content-Type: text/html; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64Lines(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  // Without attachments the message is the HTML part itself, and ABoundary is not used.
  if (AMsg.Attachments.empty()) return m + html;
  m += "Content-Type: multipart/mixed; boundary=\"" + ABoundary + "\"\r\n\r\n";
  m += "This is a multi-part message in MIME format.\r\n";
  m += "--" + ABoundary + "\r\n" + html;
  for (const TMailAttachment& a : AMsg.Attachments) {
    const std::string name = QuotedName(a.FileName);
    m += "--" + ABoundary + "\r\n";
    m += "Content-Type: application/octet-stream; name=" + name + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment; filename=" + name + "\r\n\r\n";
    m += Base64Lines(a.Data.data(), a.Data.size());
  }
  // The two dashes after the boundary mark the end of the last part.
  m += "--" + ABoundary + "--\r\n";
  return m;
}

bool SendMailMessage(const TMailMessage& AMsg, String& AError, const TTransferStop& AStop) {
  std::string authority;
  if (!ServerAuthority(AMsg.Server, authority)) {
    AError = u"invalid server name";
    return false;
  }
  // Declared before the handle and therefore freed after it: libcurl keeps the pointer to this
  // list instead of copying it.
  std::unique_ptr<curl_slist, TListFree> rcpt;
  for (const String& r : AMsg.Recipients) {
    // Recipients are not trimmed here, so a blank around an address refuses the message;
    // ParseMailAddresses delivers them trimmed.
    if (HasLineBreak(r) || r.find_first_of(u"<> ") != String::npos) {
      AError = u"invalid recipient address";
      return false;
    }
    // Appending returns the head of the list, which stays the same after the first entry. Without
    // release(), reset would free the list it had just been given.
    rcpt.reset(qcurl::slist_append(rcpt.release(), ("<" + UTF8Encode(r) + ">").c_str()));
  }
  // The list is still null when there were no recipients.
  if (!rcpt) {
    AError = u"no recipient";
    return false;
  }
  const String from = Trim(AMsg.From);
  if (HasLineBreak(from) || from.find_first_of(u"<> ") != String::npos) {
    AError = u"invalid sender address";
    return false;
  }
  std::unique_ptr<CURL, TCurlFree> curl(qcurl::easy_init());
  if (!curl) {
    AError = qcurl::Available() ? u"no mail client" : UTF8ToString(qcurl::LoadError());
    return false;
  }
  CURL* h = curl.get();
  char err[CURL_ERROR_SIZE] = {};
  // Points at the caller's function, which lives at least as long as this call.
  TStopCheck stop{&AStop};
  CommonOptions(h, err, &stop, "smtp");
  const std::string url = "smtp://" + authority;
  const std::string sender = "<" + UTF8Encode(from) + ">";
  qcurl::easy_setopt(h, CURLOPT_URL, url.c_str());
  qcurl::easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  qcurl::easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str());
  qcurl::easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  const std::string login = UTF8Encode(AMsg.Login), password = UTF8Encode(AMsg.Password);
  if (AMsg.Authenticate) {
    qcurl::easy_setopt(h, CURLOPT_USERNAME, login.c_str());
    qcurl::easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  // Has to stay alive and unchanged until easy_perform returns, since ReadText copies straight out
  // of it.
  const std::string text = BuildMailText(AMsg, MailDate(), NewBoundary());
  TUpload up{&text, 0};
  qcurl::easy_setopt(h, CURLOPT_UPLOAD, 1L);
  qcurl::easy_setopt(h, CURLOPT_READFUNCTION, ReadText);
  qcurl::easy_setopt(h, CURLOPT_READDATA, &up);
  qcurl::easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(text.size()));
  const CURLcode rc = qcurl::easy_perform(h);
  if (rc == CURLE_OK) return true;
  // A stop is tested first, or the user would read libcurl's text about an aborted callback.
  AError = stop.Stopped ? String(kTransferStopped) : CurlError(rc, err);
  return false;
}

// ---- FTP ----

namespace {

// Owns the file handle, so every return of UploadFileFTP closes it.
struct TFileSource {
  win::HANDLE File = win::INVALID_HANDLE_VALUE;
  bool Failed = false;
  ~TFileSource() {
    if (File != win::INVALID_HANDLE_VALUE) win::CloseHandle(File);
  }
};

size_t ReadFileData(char* buf, size_t size, size_t n, void* user) {
  auto* src = static_cast<TFileSource*>(user);
  // At most 1 MiB (1048576 bytes) is asked for at once, which also keeps the cast to DWORD from
  // cutting the number.
  const size_t want = std::min<size_t>(size * n, 1 << 20);
  win::DWORD got = 0;
  if (!win::ReadFile(src->File, buf, win::DWORD(want), &got, nullptr)) {
    // Tells a read error apart from other aborts. The end of the file is no error: the read
    // succeeds with 0 bytes, which ends the upload.
    src->Failed = true;
    return CURL_READFUNC_ABORT;
  }
  return got;
}

// Each byte of the UTF-8 form that is not unreserved (or "/") as %XX.
std::string EncodePath(const String& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 gives an index from 0 to 15 for bytes above 127. A blank becomes %20,
  // the byte 0xC3 becomes %C3, and "%" itself becomes %25, so a name already holding "%20" arrives
  // as written.
  for (unsigned char c : UTF8Encode(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool UploadFileFTP(const TFTPUpload& AUpload, String& AError, const TTransferStop& AStop) {
  std::string authority;
  if (!ServerAuthority(AUpload.Server, authority)) {
    AError = u"invalid server name";
    return false;
  }
  if (HasLineBreak(AUpload.Path) || HasLineBreak(AUpload.TargetName) ||
      Trim(AUpload.TargetName).empty()) {
    AError = u"invalid folder or file name";
    return false;
  }
  TFileSource src;
  // Sharing everything lets a file be sent that another program still has open for writing, as
  // long as that program shares reading.
  src.File = win::CreateFileW(AUpload.LocalFile.c_str(), win::GENERIC_READ,
                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                              nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  win::LARGE_INTEGER size;
  if (src.File == win::INVALID_HANDLE_VALUE || !win::GetFileSizeEx(src.File, &size)) {
    AError = u"the file cannot be read";
    return false;
  }
  // The folder is changed to in one step, as given; the name follows it.
  std::string path = "/";
  // "in/logs" and "a b.txt" give "/in/logs/a%20b.txt". The leading slash only separates the server
  // from the path, so the folder counts from the login folder; "/in" gives "//in/", which libcurl
  // takes as a folder from the root.
  if (!Trim(AUpload.Path).empty()) {
    path += EncodePath(AUpload.Path);
    if (path.back() != '/') path += '/';
  }
  path += EncodePath(AUpload.TargetName);
  std::unique_ptr<CURL, TCurlFree> curl(qcurl::easy_init());
  if (!curl) {
    AError = qcurl::Available() ? u"no FTP client" : UTF8ToString(qcurl::LoadError());
    return false;
  }
  CURL* h = curl.get();
  char err[CURL_ERROR_SIZE] = {};
  TStopCheck stop{&AStop};
  CommonOptions(h, err, &stop, "ftp");
  const std::string url = "ftp://" + authority + path;
  qcurl::easy_setopt(h, CURLOPT_URL, url.c_str());
  qcurl::easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
  // An empty login decides alone: AUpload.Password is then ignored and the one from the settings
  // is sent.
  const bool anonymous = AUpload.Login.empty();
  const std::string login = anonymous ? std::string("anonymous") : UTF8Encode(AUpload.Login);
  const std::string password =
      UTF8Encode(anonymous ? ShellSettings().FTPAnonPWD : AUpload.Password);
  qcurl::easy_setopt(h, CURLOPT_USERNAME, login.c_str());
  qcurl::easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  // Active mode, where the server connects back; "-" lets libcurl choose the local address.
  // Without this option libcurl uses passive mode.
  if (!AUpload.Passive) qcurl::easy_setopt(h, CURLOPT_FTPPORT, "-");
  // Limits the wait for the server's connection in active mode to 60 seconds.
  qcurl::easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, 60000L);
  qcurl::easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
  qcurl::easy_setopt(h, CURLOPT_APPEND, 0L);
  qcurl::easy_setopt(h, CURLOPT_UPLOAD, 1L);
  qcurl::easy_setopt(h, CURLOPT_READFUNCTION, ReadFileData);
  qcurl::easy_setopt(h, CURLOPT_READDATA, &src);
  qcurl::easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size.QuadPart));
  const CURLcode rc = qcurl::easy_perform(h);
  if (rc == CURLE_OK && !src.Failed) return true;
  // A failed read aborts the transfer too, so it is named before libcurl's code for the abort is
  // turned into text.
  AError = src.Failed     ? String(u"the file cannot be read")
           : stop.Stopped ? String(kTransferStopped)
                          : CurlError(rc, err);
  return false;
}
