#pragma once
// Splitting of mail files into their parts (headers, body, transfer encoding, attachment name) and
// decoding of a part's body (7bit, 8bit, binary, quoted-printable, base64, the uuencode names);
// uudecoding of text. Headers are read as a mail client reads them (RFC 5322, 2045, 2046, 2231):
// names in any case, comments dropped, parameters quoted or not, split into numbered pieces or
// percent-encoded. Of several Content-Type headers or boundary parameters every one whose
// delimiter line occurs in the body is taken, each reading the part anew, so that no reading of an
// ambiguous mail hides a part (a part that two readings give alike is listed once; within one
// reading every part is listed, however alike). Every uuencoded file of a body is its own part:
// the "begin" ... "end" blocks of a uuencoded part, and those of a plain-text part (beside the part
// itself).

#include <memory>
#include <unordered_set>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

struct TMailPart {
  String Header;  // the part's header lines, each ended by CR LF
  String Body;
  String Encoding;  // Content-Transfer-Encoding, lower-cased, without comments; empty when absent
  String FileName;  // the attachment's name (Content-Disposition, else Content-Type's name=)
                    // without folders; empty when absent
  // A uuencoded file whose "end" line is missing (the body ended, or the next "begin" line came,
  // first): it is read as far as it goes, and the caller says it was cut short.
  bool CutShort = false;
  // A forwarded message (Content-Type message/rfc822): the kernel unpacks it as a mail of its
  // own, which finds the files its body carries.
  bool Forwarded = false;
};

// One uuencoded file of a text: its "begin" line, its lines, and its "end" line when it has one.
struct TUUBlock {
  String Name;                   // from the begin line, after its mode; empty when it has none
  size_t Start = 0, Length = 0;  // its text in the whole, from the begin line on
  bool CutShort = false;         // no end line: the text ended, or the next begin line came, first
};

// Every uuencoded block of a text, in order. A block begins at a line beginning "begin" and a
// blank or the line's end (and at the text's start when it begins "begin", as a file the kernel
// takes for uuencoded text does); AStrict (a text that is no uuencoded part): only at a line as
// encoders write it, "begin", an octal mode and a name. It ends with its "end" line, or cut short
// by the next begin line or the text's end (a begin line with nothing after it is no block).
std::vector<TUUBlock> FindUUBlocks(const AnsiString& text, bool AStrict);
std::vector<TUUBlock> FindUUBlocks(const String& text, bool AStrict);
// The uuencode names of a transfer encoding (x-uue, x-uuencode, ...).
bool IsUUEncoding(const String& AEncoding);

// Whether a file's first bytes look like a mail: the first line is a header field whose name
// mail files begin with (any letter case), or an mbox "From " line.
bool LooksLikeMailHeader(const uint8_t* data, size_t size);

class TEmailParser {
 public:
  // Nested multiparts deeper than this are not split: DepthLimitReached says so, and the caller
  // reports the mail as not fully checked.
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
  bool DepthLimitReached = false;
  // More boundaries than are read (ReadingsLimit) competed for the mail's parts: the caller reports
  // the mail as not fully checked.
  static constexpr int kMaxExtraReadings = 16;
  bool ReadingsLimitReached = false;

  // Header helpers. Every header of that name (any case), unfolded, after its colon, trimmed.
  static std::vector<String> GetHeaderValues(const TStringList& list, const String& name);
  // The boundaries a Content-Type value names, in order; none unless it is multipart.
  static std::vector<String> GetBoundaries(const String& contentType);
  static String GetAttachmentName(const TStringList& list);
  // The transfer encoding: lower case, comments and parameters dropped.
  static String GetEncoding(const TStringList& list);

 private:
  bool Parse();
  String ReadMailLine();
  bool EndOfMail() const;
  bool ReadHeaderBlock(TStringList& list);
  // The boundaries of a header block: of its multipart Content-Types and their boundaries, each
  // whose delimiter line occurs in the mail, once, in order. Empty when none does.
  std::vector<String> FindBoundaries(const TStringList& header) const;
  // Reads the multipart from the current line once for each boundary (the first always, the
  // others while the readings last); the current line is then the earliest one a reading stopped
  // at.
  void ParseMultiparts(const std::vector<String>& boundaries, int depth);
  void ParseMultipart(const String& boundary, int depth);
  // Lists a part read at line AAt (where its header begins), or its uuencoded files.
  void AddPart(TMailPart APart, int AAt);
  // Which open multipart a line is a delimiter of (its index in FStack, -1: none), and whether
  // it is that multipart's closing line.
  int DelimiterOf(const String& line, bool& closing) const;
  bool SkipToDelimiter(int& which, bool& closing);

  String FFileName;
  std::unordered_set<String> FDashLines;  // the lines beginning "--", without trailing blanks
  std::vector<String> FStack;             // the boundaries of the open multiparts, outermost first
  int FTekLine = 0;
  int FExtraReadings = 0;
  std::unordered_set<String> FPartKeys;  // place, header and body of each part listed
  TStringList EmailLines;
  TStringList HeaderLines;
};

// Decodes the uuencoded block after the first "begin" of the text (lines ended by CR LF or a
// bare LF); empty without a "begin".
TBytes UUDecodeText(const AnsiString& text);
