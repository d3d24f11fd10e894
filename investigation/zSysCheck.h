#pragma once
// The system-check report: every selected autostart and extension point collected through its
// collector into one HTML page for the user and one XML document for machines (kept in memory as
// the engine thread context's last system-check XML for scripts), optionally packed into a ZIP
// archive. The page and document are written under the name the caller gives; the archive and the
// XML take that name with their own extension, and the archive's entries have fixed names.

#include <functional>
#include <vector>

#include "core/zLogSystem.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

// Report option bits.
constexpr Byte SYSCHECK_XML_UTF8 = 1;
constexpr Byte SYSCHECK_HTML_UTF8 = 2;
constexpr Byte SYSCHECK_XML_HIDE_GOOD = 4;
constexpr Byte SYSCHECK_HTML_HIDE_GOOD = 8;
constexpr Byte SYSCHECK_SCRIPT_FORMS = 16;
constexpr Byte SYSCHECK_WRITE_XML = 32;
constexpr Byte SYSCHECK_WRITE_ZIP = 64;
constexpr Byte SYSCHECK_ALL_PROCESSES = 128;

// The section keys in report order.
extern const char16_t* const SysCheckSectionKeys[];

// True when the list (trimmed) is "-ALL-" in any case, or when the key followed by "," occurs in
// the list followed by ",".
bool SysCheckSectionSelected(const String& ASections, const String& AKey);

// Builds, saves and packs the report; false in every case. A failure while writing the HTML or
// XML file raises to the caller; a STOP request ends it without writing anything. AWritten, when
// given, receives the names of the files written, in the order they were.
bool CreateSysCheckReport(const String& AFileName, const String& ASections, Byte AOptions,
                          const TSetupLink& ASetupLink, const TGUILink& AGUILink,
                          std::vector<String>* AWritten = nullptr);
// The problems that the report's extended and network checks found in this process, fixed or
// not: findings of the run that made the report.
Integer SysCheckProblemsFound();

// The section list of a mask: "LAST_LOG", then the key of each set bit in bit order (bit 2 gives
// SERVICE.ALL with AScanAllSvc, else SERVICE.ACTIVE).
String SysCheckSectionsOfMask(Cardinal ASectionMask, bool AScanAllSvc);
// The report options of the script option word.
Byte SysCheckOptionsOfWord(Word AOptionWord);

// The script entry: the sections of the mask and the options of the option word; word bits 3
// and 4 delete the HTML and the XML file afterwards. The redirectors mode is restored.
bool ExecuteSysCheckScript(const String& AFileName, Cardinal ASectionMask, bool AScanAllSvc,
                           Word AOptionWord, const TSetupLink& ASetupLink, const TGUILink& AGUILink,
                           std::vector<String>* AWritten = nullptr);

// What the report needs from the layers above.
// The process section (the process viewer lives in the shell): fills the HTML table and the XML
// section; AWithModules when PROCESSDLL is selected too. Unset: the section stays empty.
using TSysCheckProcessReport =
    std::function<void(TStrings& AHTML, TStrings* AXML, bool AWithModules, Byte AOptions)>;
void SetSysCheckProcessReport(TSysCheckProcessReport AHandler);
bool HasSysCheckProcessReport();
// Processes pending window messages between sections (unset: nothing).
void SetSysCheckMessagePump(std::function<void()> APump);
bool HasSysCheckMessagePump();
// The build stamp of the XML root tag ("DD.MM.YYYY  H:NN:SS").
extern String SysCheckBuildStamp;

// A ZIP archive (deflated entries) of the named byte blocks, as file bytes.
TBytes MakeZipArchive(const std::vector<std::pair<AnsiString, TBytes>>& AEntries);
// The same of blocks held elsewhere (not copied).
TBytes MakeZipArchive(const std::vector<std::pair<AnsiString, const TBytes*>>& AEntries);
