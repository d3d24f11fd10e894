#pragma once
// HTML and XML text of the reports and list windows: escaping, the XML value form (entities or
// base64), a file's facts as an HTML line and as XML attributes, the attribute letters, and the web
// look-ups (three search engines for a file name, the file-reputation page for an MD5).

#include <functional>

#include "rtl/RtlTypes.h"

class TStrings;

// One character through the entity table. Characters that XML does not allow (the control
// characters other than line feed and carriage return, U+FFFE, U+FFFF, a lone surrogate) and the
// tab are written as a blank.
String EscapeXMLChar(char16_t Ch);
// Every character through EscapeXMLChar; a surrogate pair stays as it is.
String EscapeEntities(const String& S);
// A text of the examined machine (a name, a path, a value) for an HTML page whose lines are then
// translated: EscapeEntities, and each "$" as its character reference, so that a name holding one
// of the program's message keys is shown as it is, never replaced by the program's text for it.
String EscapeHTMLData(const String& S);
// An XML attribute value: base64 of the ANSI text in XML base64 mode, else EscapeEntities.
String XMLStr(const String& S);
// XMLStr(S) appended to AOut.
void AppendXMLStr(String& AOut, const String& S);
// "&nbsp;" for a blank text; else the escaped text when Escape, else S.
String HTMLCellText(const String& S, bool Escape);
// The escaped text, in a scrolling div when S is longer than 500 characters.
String HTMLScrollText(const String& S);
String RemoveCRLF(const String& S);
// "RSAH" letters, upper case when the attribute is set; empty when the file is not found.
String GetFileAttrLetters(const String& FileName);
String GetHTMLFileInfo(const String& FileName, const String& Separator);
String GetXMLFileInfo(const String& FileName, bool WithCheckResult);
// The code page a report page or document is written in: UTF-8 when AUTF8 asks for it, else the
// ANSI code page when it holds every character of AText and has a name a declaration can give,
// else UTF-8 (so the interface language's texts and the examined machine's names are both kept,
// whatever the two code pages are).
Cardinal ReportCodePage(const String& AText, bool AUTF8);
// The name of that code page in an HTML or XML declaration ("utf-8", "windows-1252"...).
String ReportCharset(Cardinal ACodePage);
// The text's bytes in that code page; UTF-8 begins with its byte-order mark.
TBytes EncodeReportText(const String& AText, Cardinal ACodePage);
// Both at once, the text converted once: the code page ReportCodePage chooses (in ACodePage) and
// the text's bytes in it as EncodeReportText writes them.
TBytes EncodeReportTextIn(const String& AText, bool AUTF8, Cardinal& ACodePage);
// The bytes of APrefix followed by a text whose bytes (from EncodeReportTextIn in ACodePage) are
// ABytes: what EncodeReportText gives for the two texts joined.
TBytes PrefixReportBytes(const String& APrefix, Cardinal ACodePage, const TBytes& ABytes);
// A whole report file's bytes, the text converted once: the code page ReportCodePage chooses for
// AText (in ACodePage), and in it the prefix APrefix gives for that code page (a page head or a
// declaration, which names it) followed by the text, as EncodeReportText writes the two joined.
TBytes EncodeReportWithPrefix(const String& AText, bool AUTF8,
                              const std::function<String(Cardinal)>& APrefix, Cardinal& ACodePage);
// The same of the text a list's Text would give, converted line by line without making it.
TBytes EncodeReportLinesWithPrefix(const TStrings& ALines, bool AUTF8,
                                   const std::function<String(Cardinal)>& APrefix,
                                   Cardinal& ACodePage);
// The bytes EncodeReportLinesWithPrefix gives for lines that come a few at a time, each taken
// (and let go) as it comes: in UTF-8, and in the ANSI code page as long as every line so far fits
// it (unless UTF-8 is asked for); a text of ASCII alone is held once, its bytes being the same in
// both. A report of many thousand lines then holds its text in bytes, not in UTF-16.
class TReportBytes {
 public:
  explicit TReportBytes(bool AUTF8);
  // Takes every line of ALines, each with the list's line break after it, and empties the list.
  void Take(TStrings& ALines);
  // The prefix for the code page chosen (in ACodePage) and the bytes taken; without
  // ATrailingBreak the last line break taken is left out.
  TBytes Finish(const std::function<String(Cardinal)>& APrefix, bool ATrailingBreak,
                Cardinal& ACodePage);

 private:
  // Bytes kept in blocks: a page of megabytes grows without being copied to grow.
  struct TBlocks {
    std::vector<TBytes> Blocks;
    size_t Size = 0;
    void Append(const char* AData, size_t ALength);
    void DropLast(size_t ALength);  // from the last block, which holds the last piece whole
    void MoveTo(TBytes& AOut);
  };
  void Add(StringView APiece);
  bool FTryAnsi;
  bool FAscii = true;  // no character above 127 so far: FUtf8 holds the ANSI bytes too
  bool FAsciiSame = true;  // the ANSI code page writes ASCII as ASCII
  Cardinal FPage = 0;
  size_t FBreakUtf8 = 0, FBreakAnsi = 0;  // the bytes of the last line break taken
  TBlocks FUtf8, FAnsi;
  std::string FPiece;  // the UTF-8 bytes of the piece taken, its room kept for the next
};

// Writes a report file in that code page (created or replaced); raises when it cannot be written.
void SaveReportFile(const String& AFileName, const String& AText, Cardinal ACodePage);

// A blank becomes "+", letters, digits, "-", "." and "_" stay, every other byte is "%XX".
AnsiString URLEncode(const AnsiString& S);

bool OpenWebSearch1(const String& FileName);
bool OpenWebSearch2(const String& FileName);
bool OpenWebSearch3(const String& FileName);
bool WebRVWShowReportByFile(const String& FileName);
bool WebRVWShowReportByMD5(const String& MD5);
// The file reputation look-up a user asks for: the page of ByFile/ByMD5, or, when it cannot run
// (no reputation host set, no digest of the file), a box that says why ($QVT7631, $QVT7632 and
// the file). AName is the file the digest belongs to.
bool LookUpReputationOfFile(const String& FileName);
bool LookUpReputationOfMD5(const String& MD5, const String& AName);

// The hosts of the web look-ups (the setup options WebSearchHost1 to WebSearchHost3 and
// ReputationHost). A look-up whose host is set empty opens nothing and answers false.
struct TWebLookupHosts {
  String Search1 = u"www.google.com";
  String Search2 = u"yandex.ru";
  String Search3 = u"nova.rambler.ru";
  String Reputation = u"reputation.qvt.invalid";  // the file-reputation service
};
TWebLookupHosts& WebLookupHosts();

// The URLs the look-ups open (empty when the host is not set).
String WebSearchURL(int Engine, const String& FileName);
// The caption of a web search's command (message keys, not translated), which says what it
// searches and where: "$QVT7102 www.example.org"; a search whose host is not set says that it
// is off ("Web search 1 $QVT7103").
String WebSearchCaption(int Engine);
// Whether the web search has a host to ask.
bool WebSearchOffered(int Engine);
String WebReputationURL(const String& MD5);

// PE facts of GetXMLFileInfo (IsPE, IsPE64, IsDLL); the engine's file scanner installs its own.
// False when the file cannot be read. Without a handler the PE reader answers.
using TXMLFileScanHandler = bool (*)(const String& FileName, bool& IsPE, bool& Is64, bool& IsDLL);
void SetXMLFileScanHandler(TXMLFileScanHandler Handler);
bool HasXMLFileScanHandler();
