#pragma once
// The mail and upload clients of the script functions, over libcurl: an e-mail through an SMTP
// server (STARTTLS where the server offers it, authentication only when asked for, an HTML text
// part and file attachments) and one file to an FTP server (passive or active, binary). Passwords
// go only to the server; neither client logs anything. Servers are "host" or "host:port" (25 and
// 21 by default); a server text that could name anything else (a user, a path, a query) is
// refused, and so are addresses, folders and names holding line breaks. Both look at the stop
// about once a second all along (while they connect, wait for the server and send): a stop ends
// the transfer with the reason kTransferStopped.

#include <functional>
#include <vector>

#include "rtl/RtlTypes.h"

struct TMailAttachment {
  String FileName;  // the name shown in the message (no folder)
  TBytes Data;
};

struct TMailMessage {
  String Server;
  String From;                     // the sender's address
  std::vector<String> Recipients;  // addresses
  String Subject;
  String HtmlBody;
  std::vector<TMailAttachment> Attachments;
  bool Authenticate = false;
  String Login, Password;
};

// Addresses of a list written as "a@b, Name <c@d>; e@f" (separated by "," or ";").
std::vector<String> ParseMailAddresses(const String& AList);
// A header text as it goes out: as it stands when it is printable ASCII, else RFC 2047 encoded
// words of its UTF-8 bytes in base64.
std::string EncodeMailHeader(const String& AText);
// The whole message as the server receives it (CRLF line ends): headers with the date and the
// boundary given, the HTML part and the attachments in base64.
std::string BuildMailText(const TMailMessage& AMsg, const std::string& ADate,
                          const std::string& ABoundary);
// The stop both clients look at: true ends the transfer. Without one, a stop signal of the process.
using TTransferStop = std::function<bool()>;
// The reason a stopped transfer gives.
extern const char16_t kTransferStopped[];

// Sends the message; false with the reason in AError.
bool SendMailMessage(const TMailMessage& AMsg, String& AError, const TTransferStop& AStop = {});

struct TFTPUpload {
  String Server;
  String Path;        // changed to first when not blank (as given)
  String TargetName;  // the name on the server
  String LocalFile;   // a file of the machine
  String Login, Password;
  bool Passive = false;
};

// The anonymous login's password (an e-mail form, as anonymous FTP asks for).
extern const char16_t kAnonymousFTPPassword[];

// Uploads the file (a new file on the server, no append); false with the reason in AError.
bool UploadFileFTP(const TFTPUpload& AUpload, String& AError, const TTransferStop& AStop = {});
