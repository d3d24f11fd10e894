#pragma once
// The fixed pieces every HTML report is assembled from: the page heads (language code page and
// UTF-8), the body line, the page script that turns links into lines of a cure script, table and
// row attributes, and the fragments a report row appends after a file name or a registry location
// (file facts, cure-script links). The pieces are built once by InitHTMLTemplate at program start
// and freed by FreeHTMLTemplate at the end.
//
// Every name that goes into a link is made safe for the place it lands in: the script-text
// argument first (backslashes doubled, quotes removed for file names, control characters
// dropped), then for the javascript: address ("%" as "%25") and the HTML attribute ("&", "<", ">"
// as entities), so that no name can end the string, the address or the attribute early.

#include <initializer_list>
#include <memory>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TInvestigateItem;

// ---- Process-wide pieces ----------------------------------------------------------------------

// The page head for pages in the language's code page (10 lines; "$QVT9999" is the language's
// HTML character-set name, replaced when a report translates the head and writes it back).
extern std::unique_ptr<TStringList> HTMLHeadTemplate;
// The page head for pages saved as UTF-8 (8 lines).
extern std::unique_ptr<TStringList> HTMLHeadUTF8Template;
// The BODY line.
extern std::unique_ptr<TStringList> HTMLBodyTemplate;
// The page script, "<script language="JavaScript">" to "</script>".
extern std::unique_ptr<TStringList> HTMLScriptTemplate;

// Fixed texts (emptied by FreeHTMLTemplate).
extern String HTMLTableAttrs;       // "<TABLE " + this + ">"
extern String HTMLHeaderCellStart;  // start of every header cell
extern String HTMLHeaderCellEnd;    // what closes the bold white text of a header cell
extern String HTMLHeaderRowColor;   // "<TR " + this + ">"
extern String HTMLPlainRowColor;    // rows of tables without check result (quotes included)
extern String HTMLGoodColor;        // check result 0
extern String HTMLWarnColor;        // check result below 3 other than 0
extern String HTMLAlertColor;       // rows of the process report
extern String HTMLAttentionColor;   // check result 3 and above
extern String HTMLTotalRowColor;    // the closing count row of every table
extern String HTMLReportTitle;      // heading of the system-check report
extern String HTMLReportFooter;     // the line after the title of the system-check report

// The address of the product's page on the maker's web site that the footer links to (a setting,
// "https://host"; read by InitHTMLTemplate). The path is fixed as "/secur/qvt/". Without a site
// the footer names the product without a link (a bare path would point into the reader's disk).
extern String HTMLProductSite;
String HTMLProductPageURL();  // HTMLProductSite + "/secur/qvt/"; empty without a site

// Whether file, item, task and service links are built (initially false).
extern bool HTMLScriptLinks;
// How LogLinesToHTML wraps log lines: 0, 1 or 2 (initially 0).
extern Integer HTMLLogStyle;
// The setup option TxtLogFormat: takes 0 to 2, ignores any other value.
void SetHTMLLogStyle(Integer AStyle);

// Builds the four line lists and the fixed texts; a second call does nothing.
void InitHTMLTemplate();
// Frees the line lists, empties the engine thread context's system-check menu and clears the
// fixed texts. InitHTMLTemplate may be called again afterwards.
void FreeHTMLTemplate();
// True between InitHTMLTemplate and FreeHTMLTemplate.
bool HTMLTemplateReady();

// Puts the head in front of a report page that holds everything after it (the page script or the
// BODY line up to "</BODY></HTML>", translated) and answers the code page the page is to be
// written in (ReportCodePage of zHTMLXML: UTF-8 with AUTF8 or when the ANSI code page cannot hold
// the page). A UTF-8 page gets the UTF-8 head; any other the code-page head, translated and
// written back into its template, its character set naming the code page the bytes are in.
Cardinal AddHTMLHead(TStrings& APage, bool AUTF8);
// The head AddHTMLHead puts in front of a page written in that code page.
void HTMLHeadFor(Cardinal ACodePage, TStrings& AHead);
// The page's text with its head, in the code page AddHTMLHead chose; raises when the file cannot
// be written.
void SaveHTMLPage(const String& AFileName, TStrings& APage, bool AUTF8);

// ---- Fragments --------------------------------------------------------------------------------
// Every fragment routine first empties its result.

// Style 0: "<PRE>", the lines, "</PRE>"; style 1: a wrapping PRE; style 2: a scrolling division.
void LogLinesToHTML(const TStrings& ALines, String& AResult);
// HTMLHeaderCellStart + ACaption + HTMLHeaderCellEnd (the cell itself is not closed).
String HTMLHeaderCell(const String& ACaption);
// Adds HTMLHeaderCell (ACaption) as a line.
void AddHTMLHeaderCell(TStrings& ALines, const String& ACaption);
// Opens the file with the shell verb "open" in a normal window, after a Yes to "$QVT0871" when
// AConfirm is set.
void ShellOpenFile(const String& AFileName, bool AConfirm);
// "<br><font size=-2>" + the file's facts in HTML + "</font>".
void MakeFileInfoHTML(const String& AFileName, String& AResult);
// The item's file facts as a small-font line; empty without BinFile.
void MakeItemFileInfoHTML(const TInvestigateItem& AItem, String& AResult);
// Links for a file: quarantine, delete (with the view text), boot-time delete, and terminate
// when ATerminate. Empty while HTMLScriptLinks is off.
void MakeFileScriptLinks(const String& AFileName, bool ATerminate, const String& AViewText,
                         String& AResult);

// Flag bits of MakeItemScriptLinks.
constexpr Byte HTML_LINK_DELETE = 1;
constexpr Byte HTML_LINK_QUARANTINE = 2;
constexpr Byte HTML_LINK_TERMINATE = 4;
constexpr Byte HTML_LINK_BOOTDELETE = 8;
constexpr Byte HTML_LINK_CLSID = 16;
// Links for an item by flag bits, in a fixed order; empty while HTMLScriptLinks is off, for a
// null item or one without a usable BinFile.
void MakeItemScriptLinks(const TInvestigateItem* AItem, Byte AFlags, String& AResult);
void MakeTaskScriptLink(const String& ATaskName, String& AResult);
void MakeBHOScriptLink(const String& ACLSID, String& AResult);
void MakeRegValueScriptLink(const String& ARoot, const String& AKey, const String& AValueName,
                            const String& ARedirection, String& AResult);
void MakeRegKeyScriptLink(const String& ARoot, const String& AKey, const String& ARedirection,
                          String& AResult);
void MakeCLSIDScriptLink(const String& ACLSID, String& AResult);
void MakeServiceScriptLinks(const String& AServiceName, bool IsDriver, String& AResult);
// AResult := "bgColor=" + the colour of the check result.
void AppendCheckResultColor(Integer ACheckResult, String& AResult);
// The list of standard script commands (with the system-check menu of the engine thread
// context), ending with "<hr>".
void MakeStdRecommendations(String& AResult);

// ---- Helpers the fragments are made of (for reports that build links of their own) ------------

// A file name as a link argument: "\" doubled, trimmed, "'" and the double quote removed, control
// characters dropped. Empty means: no link.
String PrepareLinkFileArg(const String& S);
// A registry name as a link argument: "\" doubled, trimmed, control characters dropped; quotes
// stay (the page script writes them into the script line as the script language wants).
String PrepareLinkRegArg(const String& S);
// "<a href='Javascript:" + AFunction + "(" + the arguments in double quotes, "," between + ")'>"
// + ACaption + "</a>"; each argument (already prepared) made safe for the address and the
// attribute.
String MakeScriptLink(StringView AFunction, std::initializer_list<StringView> AArgs,
                      StringView ACaption);
// "&", "<" and ">" as entities; everything else unchanged.
String HTMLEscapeLine(const String& S);
// The pieces joined, made in one text of their size.
String JoinPieces(std::initializer_list<StringView> APieces);
