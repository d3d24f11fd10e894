#pragma once
// The shell's settings that core and the engine read: folders fixed at start and the setup options
// the lower layers depend on. The application shell fills them (at start, from the command line,
// profiles and the settings link); everything else only reads them.

#include <vector>

#include "rtl/RtlTypes.h"

// Encoding of the engine's text files (setup option LogEncoding).
enum class TLogEncoding { Ansi, Utf8, Utf16LE };

struct TShellSettings {
  String ProgramFolder;         // the executable's folder, ending with "\"
  String DatabaseFolder;        // ProgramFolder + "BASE\"
  String TempFolder;            // ending with "\"
  String QuarantineBaseFolder;  // base of "Quarantine", "Infected" and "Backup"
  bool NQ = false;              // per-computer level of the stores
  bool QrOnlyEXE = false;
  bool EncryptedQR = false;
  bool UseInfected = false;    // copy to the infected store before deleting
  bool UseQuarantine = false;  // quarantine suspicious files
  bool ExtFileDelete = false;
  bool XMLBase64Mode = false;
  bool SHA1 = false;
  bool SignCheck = false;
  Integer GoodCheckMode = 11;
  Integer SleepScanTime = 0;  // milliseconds before each file check
  TLogEncoding LogEncoding = TLogEncoding::Utf8;
  Integer WinTrustLevel = 1;
  bool BE = false;  // BackupEnabled of the script host's undo store
  String ArcDefPWD;
  String FTPAnonPWD = u"qvt@localhost";  // password of anonymous FTP logins (an e-mail-style text)
  String KHM;
  Integer TxtLogFormat = 0;
  bool UnicodeDef = false;
  bool SaveIPToLog = false;
  bool ScanAllFiles = false;
  bool MiniLog = false;           // level 1 lines hidden in the log view
  bool UAC_VirtualStore = false;  // machine keys are deleted in the user's virtual store
  // The run's command line: the program file and the arguments after it, in order.
  String ProgramFile;
  std::vector<String> Arguments;
};

// The process-wide settings.
TShellSettings& ShellSettings();

// Hands the program's own folders (ProgramFolder, QuarantineBaseFolder, TempFolder) to the
// platform layer as the folders below which nothing is changed through a link
// (platform::SetOwnFolders); called whenever one of them is set. A folder that cannot be found
// yet is left out.
void GuardOwnFolders();

// Applies the LogEncoding text: "ANSI"/"ASCII", "UTF8", "UNICODE"/"UTF16"/"UTF16LE" (trimmed, any
// case); other texts change nothing. True when the text was recognised.
bool ApplyLogEncoding(const String& value);
