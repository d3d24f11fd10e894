#pragma once
// Small routines for texts that name places: replace-all, the normal form of folder paths, the
// system, Windows and temporary folders fixed at start, registry root names and handles,
// elapsed-time texts, name-against-mask lists, file-time conversion, folder creation that never
// raises, Cyrillic ANSI to DOS text, the shell "open" of a file, nullable values and joined texts.

#include <memory>
#include <new>
#include <vector>

#include "platform/WinTypes.h"
#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variants.h"

// Every occurrence of OldPattern, left to right and without overlap, replaced by NewPattern
// (case-sensitive). S comes back unchanged when OldPattern is empty or does not occur.
String ReplaceAll(const String& S, const String& OldPattern, const String& NewPattern);

// "/" becomes "\", a trailing "\" is added (a lone drive letter gets ":\"), doubled separators
// are made single in one pass, a leading UNC "\\" survives. An empty path stays empty.
String NormalizeDir(const String& Path);
// NormalizeDir without the trailing separators ("c" gives "c:").
String NormalizeDirNoDelim(const String& Path);

// A file name as the log and the reports show it. On the host machine a drive path is shown as
// the host's own path, so that it can be pasted into a shell: "C:\tmp\a.zip/{ZIP}/b.exe" is
// "/tmp/a.zip/{ZIP}/b.exe" (an archive chain after the file and a stream name stay as they are;
// a name whose folders are missing is the path it names there);
// so is, on every machine, a file of this computer the user named (UserFileName). Every other
// name of an image or a simulated machine is shown as it is. Control characters are shown escaped
// (EscapeControlChars), so a name is always one piece of one line.
String DisplayFileName(const String& AName);
// That name in a line of the log (translated where it is shown): as it is, whatever message keys
// it seems to hold (VerbatimName).
String LogFileName(const String& AName);
// The host path of a drive path on every machine (an image's "C:\a.exe" is "<image folder>/a.exe"):
// where a write of that name lands on this computer's disks. Resolved as far as it is there, the
// rest as written; the text gives its bytes back (platform's StringToHostName); control characters
// are not escaped. Empty when the name is no drive path of the machine.
String HostFileName(const String& AName);
// A name the user gave for a file or folder the program writes or reads for the user (the
// command line, a dialog, an option, a script's own output names): a path of this computer
// ("/tmp/report.htm") is that file on every machine (platform's UserHostPathToDrivePath: through
// the volume that holds it, else through the machine's view of the files the user named); any
// other name is a name of the examined machine and stays as it is. Names from the machine's data
// never come here.
String UserFileName(const String& AName, bool AFolder = false);
// True when the Windows error a file function gave for the name says that it names nothing there:
// the file or a folder on its way is missing, the drive is none of the machine's, or the name is a
// network name or one of another namespace (a device, "\\?\GLOBALROOT\...", "\??\...") that
// Windows refuses as a file's name. A drive path that Windows refuses ("C:\a<0A>b", a name this
// computer's disks can hold) may still be a file there: it is not missing.
bool IsMissingFileError(const String& AFileName, uint32_t AError);
// True when nothing is there at that name (GetFileAttributesW answers such an error). A file that
// is there but cannot be reached (in use, access denied) is not missing.
bool FileIsMissing(const String& AFileName);
// A name from data (a file, an archive member, an attachment) as one line of text: every control
// character (C0, DEL, C1, the line and paragraph separators, the marks that reverse the direction
// of text) becomes "<" + its code in hexadecimal + ">" ("a<0A>b" for a line break), a form no
// Windows name can hold, since "<" and ">" are not allowed in one.
String EscapeControlChars(const String& AName);

// Fills the folder cache from the current machine (done on first use, and again whenever another
// machine has become current).
void InitSystemFolders();
String GetSystemDir();  // NormalizeDir form, ending with "\"
String GetWindowsDir();
String GetTempDir();         // the program's own temporary folder (GetTempPathW)
String GetMachineTempDir();  // the machine's own (its TEMP): where its programs leave files
String GetUserProfileDir();

// Asks the shell to open the file with its default verb; the result is not examined.
void ShellExecuteFile(const String& FileName, const String& Parameters, const String& Directory,
                      int ShowCmd);

// "HKLM", "HKEY_LOCAL_MACHINE"... (trimmed, any case) to the predefined handle; 0 when unknown.
win::HKEY StrToRootKey(const String& Name);
// The long name of a predefined root; empty for any other value.
String RootKeyToStr(win::HKEY Key);

// A number of at least two digits ("07", "12", "123"), for time and date texts.
String TwoDigits(Int64 AValue);
// "HH:MM:SS" (hours not limited to 24), with ".ZZZ" when WithMSec.
String MSecToTimeStr(Integer MSec, bool WithMSec);

// True at the first entry equal to the lower-cased Name, or whose mask ("*", "?", without case)
// matches Name.
bool MatchesMaskList(const String& Name, const TStrings& List);
bool MatchesMaskList(const String& Name, const std::vector<String>& List);

// A UTC file time as a local date-time value (0 for a time that cannot be converted).
TDateTime FileTimeToLocalDateTime(const win::FILETIME& FileTime);

// Creates the folder and all missing parents; false instead of an exception on any failure.
bool SafeForceDirectories(const String& Path);

// Writes a whole file so that no reader, and no end of the program at any moment, meets a part of
// it: the bytes go to "<name>.new" beside it (a left-over of that name is removed first), reach
// the disk, and that file is renamed to the name, replacing what stands there when AReplace (a
// link is replaced as itself, never written through), else only when the name is free. False,
// with the Windows error in AError and the part written removed, when the file is not there whole.
bool WriteWholeFile(const String& AFileName, const uint8_t* AData, size_t ASize, bool AReplace,
                    win::DWORD* AError = nullptr);

// A file created for one write only: exclusively (an existing name, a link too, is never
// opened), written in order, flushed to the disk and closed by Commit. Destroyed without Commit,
// it removes what it wrote (its name only while it names this file, not one made there since).
// Write answers less than asked when the disk refuses (LastError tells why: 112 for a full disk).
class TNewFileStream : public TStream {
 public:
  // Raises EFCreateError (with the Windows error) when the name cannot be created.
  explicit TNewFileStream(const String& AFileName);
  // The same without raising: null, with the Windows error in AError (80 when the name is taken).
  static std::unique_ptr<TNewFileStream> Create(const String& AFileName, win::DWORD& AError);
  // What Create makes: a stream whose Handle may be invalid (LastError then says why).
  TNewFileStream(const String& AFileName, std::nothrow_t);
  ~TNewFileStream() override;
  TNewFileStream(const TNewFileStream&) = delete;
  TNewFileStream& operator=(const TNewFileStream&) = delete;
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Int64 Size() override { return FWritten; }
  win::HANDLE Handle() const { return FHandle; }
  // The Windows error of the write, flush or close that failed (0: none).
  win::DWORD LastError() const { return FLastError; }
  // The file on the disk and closed; raises EWriteError (the error's text in it) when it is not.
  void Commit();
  // Closes the file and keeps it as it stands, whatever was written (another writer fills it).
  void Release();
  // Removes the file (closed first) while its name still names it, not one made there since.
  void Discard();

 private:
  void Opened();
  String FName;
  win::HANDLE FHandle = win::INVALID_HANDLE_VALUE;
  bool FKnown = false;  // the file's identity below is known
  win::DWORD FVolume = 0, FIndexHigh = 0, FIndexLow = 0;
  Int64 FWritten = 0;
  win::DWORD FLastError = 0;
};

// A name from data (the examined machine's computer name, say) as one component of a path of
// ours: separators, drive colons, wildcards and control characters give way to "_", and so does
// a dot or blank at its end (which Windows drops), so that "." and ".." never stay; an empty name
// gives "_".
String SafePathComponent(const String& AName);

// A Windows error as the log says why: "error 112, There is not enough space on the disk" (the
// system's text where it has one).
String ErrorCodeText(win::DWORD AError);

class TRefusalWatch;
// Why the machine did not take a change: the reason it gave while AWatch looked on (a read-only
// hive, a key outside the hives), else the Windows error's text (AError 0: "not taken").
String RefusalWhy(const TRefusalWatch& AWatch, win::DWORD AError);
// Says a change the machine refused, AText + " (" + AWhy + ")" at the error level, and counts it
// for the run's exit code. No line of such a change says it done.
void SayChangeRefused(const String& AText, const String& AWhy);
// When the machine refused a change while AWatch looked on: says AText with the reason (and counts
// it) and answers true.
bool SayIfRefused(const TRefusalWatch& AWatch, const String& AText);

// Windows-1251 bytes to code page 866 bytes through the Cyrillic DOS table.
AnsiString ConvertWinToDos(const AnsiString& S);

bool VarIsNullOrEmpty(const Variant& V);
bool VarNotNull(const Variant& V);
Variant NVLStr(const Variant& V);                       // V, or "" when Null or Empty
Variant NVL(const Variant& V, const Variant& Default);  // V, or Default when Null or Empty

// Appends Text to S, after Separator when S is not blank; false (S unchanged) when Text is blank.
bool AppendWithSeparator(String& S, const String& Text, const String& Separator);
