#include "scripting/zScriptFuncsSenders.h"

#include <cstring>

#include "core/zDBContainer.h"
#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "platform/WinSock.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zNetClients.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

// The Messenger message: sender, recipient and text (in the DOS code page), each ended by a zero
// byte, written in one piece to the host's messenger mailslot.
bool SendNetMessage(const String& AHost, const String& AFrom, const String& ATo,
                    const String& AMessage) {
  try {
    const String slot = u"\\\\" + AHost + u"\\mailslot\\messngr";
    win::HANDLE h =
        win::CreateFileW(slot.c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                         win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return false;
    AnsiString buf = StringToAnsi(AFrom);
    buf.push_back('\0');
    buf += StringToAnsi(ATo);
    buf.push_back('\0');
    buf += ConvertWinToDos(StringToAnsi(AMessage));
    buf.push_back('\0');
    win::DWORD written = 0;
    const bool ok = win::WriteFile(h, buf.data(), win::DWORD(buf.size()), &written, nullptr) != 0;
    win::CloseHandle(h);
    return ok;
  } catch (const Exception&) {
    return false;
  }
}

Value SendNetMessageFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0620");
  return Value(SendNetMessage(c[0].AsString(), c[1].AsString(), c[2].AsString(), c[3].AsString()));
}

// One datagram to "host" or "host:port" (514 when the port is not a number): the message's ANSI
// bytes as they stand; the script writes the whole syslog line.
bool SendSyslogMessage(const String& AHost, const String& AMessage) {
  String host = Trim(AHost);
  uint16_t port = 514;
  const size_t colon = host.find(u':');
  if (colon != String::npos) {
    const Integer p = StrToIntDef(Trim(host.substr(colon + 1, 20)), -1);
    port = p > 0 && p <= 65535 ? uint16_t(p) : 514;
    host = Trim(host.substr(0, colon));
  }
  const String message = Trim(AMessage);
  if (host.empty() || message.empty()) return false;
  win::WSADATA wsa;
  if (win::WSAStartup(win::MAKEWORD(2, 2), &wsa) != 0) return false;
  bool sent = false;
  const AnsiString name = StringToAnsi(host);
  uint32_t addr = win::inet_addr(name.c_str());
  if (addr == 0xFFFFFFFFu) {
    if (win::hostent* he = win::gethostbyname(name.c_str()))
      if (he->h_addrtype == win::AF_INET && he->h_addr_list && he->h_addr_list[0])
        std::memcpy(&addr, he->h_addr_list[0], 4);
  }
  if (addr != 0xFFFFFFFFu) {
    const win::SOCKET s = win::socket(win::AF_INET, win::SOCK_DGRAM, win::IPPROTO_UDP);
    if (s != win::INVALID_SOCKET) {
      win::sockaddr_in to;
      to.sin_family = win::AF_INET;
      to.sin_port = uint16_t((port >> 8) | (port << 8));  // network byte order
      to.sin_addr.S_addr = addr;
      const AnsiString bytes = StringToAnsi(message);
      sent =
          win::sendto(s, bytes.data(), int(bytes.size()), 0,
                      reinterpret_cast<const win::sockaddr*>(&to), sizeof to) == int(bytes.size());
      win::closesocket(s);
    }
  }
  win::WSACleanup();
  return sent;
}

Value SendSyslogMessageFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0619");
  return Value(SendSyslogMessage(c[0].AsString(), c[1].AsString()));
}

// The e-mail: an HTML text part and up to three attachments (missing files skipped); the reason
// of a failure goes to the debug log, the password nowhere. The script's stop ends the sending
// within a second, said by a line (the script then stops).
Value SendEmailMessageFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0621");
  const String recipients = c[2].AsString();
  TMailMessage m;
  m.Server = c[0].AsString();
  m.From = c[1].AsString();
  m.Recipients = ParseMailAddresses(recipients);
  m.Subject = c[3].AsString();
  m.HtmlBody = c[4].AsString();
  m.Authenticate = c[5].AsBoolean();
  m.Login = c[6].AsString();
  m.Password = c[7].AsString();
  String error;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    const String file = c[size_t(8 + i)].AsString();
    if (file.empty()) continue;
    const win::DWORD attr = win::GetFileAttributesW(file.c_str());
    if (attr == win::INVALID_FILE_ATTRIBUTES || (attr & win::FILE_ATTRIBUTE_DIRECTORY)) continue;
    // The attachment is named by the file's name alone, whichever separator its path uses (a
    // host path of this computer has "/").
    const size_t slash = file.find_last_of(u"\\/:");
    TMailAttachment a{slash == String::npos ? file : file.substr(slash + 1), {}};
    if (!LoadStreamFromFile(&a.Data, file)) {
      error = u"cannot read " + file;
      ok = false;
      break;
    }
    m.Attachments.push_back(std::move(a));
    AddToDebugLog(u"SMTP: добавлено вложение " + IntToStr(i + 1) + u", файл " + file);
  }
  if (ok && recipients.find_first_of(u"\r\n") != String::npos) {
    error = u"invalid recipient address";  // a list of one line only
    ok = false;
  }
  if (ok) ok = SendMailMessage(m, error, [&h] { return h.StopF(); });
  if (ok)
    AddToDebugLog(u"SMTP: Отправка на " + recipients + u", успешно");
  else
    AddToDebugLog(u"SMTP: Отправка на " + recipients + u", ОШИБКА " + error);
  if (!ok && error == kTransferStopped)
    ::AddToLog(u"$QVT6493 " + m.Server + u" - $QVT2492", ltError);
  return Value(ok);
}

}  // namespace

void AddSenderScriptFunctions(TScriptBranchTable& t) {
  t[u"SENDNETMESSAGE"] = {SendNetMessageFn};
  t[u"SENDSYSLOGMESSAGE"] = {SendSyslogMessageFn};
  t[u"SENDEMAILMESSAGE"] = {SendEmailMessageFn};
}
