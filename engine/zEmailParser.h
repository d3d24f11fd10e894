#pragma once
// Splitting of mail files into their parts (headers, body, transfer encoding, attachment name) and
// decoding of a part's body (7bit, 8bit, binary, quoted-printable, base64, x-uue); uudecoding of
// text. The rules are the system's own, tuned to reach attachments for the scanner.

#include <memory>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

struct TMailPart {
  String Header;  // the part's header lines, each ended by CR LF
  String Body;
  String Encoding;  // Content-Transfer-Encoding, trimmed and lower-cased; empty when absent
  String FileName;  // attachment name from Content-Disposition; empty when absent
};

class TEmailParser {
 public:
  // Nested multiparts deeper than this are taken as one plain part each.
  static constexpr int kMaxMultipartDepth = 32;

  TEmailParser() = default;
  explicit TEmailParser(const String& AFileName) : FFileName(AFileName) {}

  const String& FileName() const { return FFileName; }
  void SetFileName(const String& value) { FFileName = value; }

  // Reads FileName and fills MailParts; true. A file that cannot be read raises the file error.
  bool ParseEmail();
  // The same over the bytes of a stream (from its start).
  bool ParseEmail(TStream& stream);
  // Writes the part's decoded bytes at the stream's position; true.
  bool ExtractToStream(const TMailPart& MailPart, TStream& FS);

  int PartsCount() const { return int(MailParts.size()); }
  std::vector<TMailPart> MailParts;

 private:
  bool Parse();
  String ReadMailLine();
  bool EndOfMail() const;
  bool ReadHeaderBlock(TStringList& list);
  static String GetHeaderValue(const TStringList& list, const String& name);
  static String GetBoundary(const String& contentType);
  static String GetAttachmentName(const TStringList& list);
  void ParseMultipart(const String& boundary, int depth);
  bool SkipToDelimiter(const String& delimiter, const String& closing, String& line);

  String FFileName;
  int FTekLine = 0;
  TStringList EmailLines;
  TStringList HeaderLines;
};

// Decodes the uuencoded block after the first "begin" of the text (lines ended by CR LF or a
// bare LF); empty without a "begin".
TBytes UUDecodeText(const AnsiString& text);
