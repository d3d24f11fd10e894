/*
 * Overwrites, renames and removes files and folders by a formula, a string whose letters are steps
 * run from left to right. DeleteFileSecure treats the named streams first by calling itself, then
 * the file, and keeps the present name in a variable that follows renames. The fill, transform,
 * align and truncate steps open the file through TNoCacheFileStreamProt, which asks the protection
 * callback before anything is written, and close it before the next step opens it by name. These
 * steps log an exception and do not pass it on, so the formula continues after a failed step.
 */
#include "core/zSecureDelete.h"

#include <chrono>
#include <random>

#include "core/zComputerInfo.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zProcessHelpers.h"
#include "core/zQuarantine.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"

namespace {

// Seeded from the clock on the first call; later calls continue the same sequence, so the loops
// that look for a free name get a new candidate each time.
std::mt19937& Gen() {
  static std::mt19937 gen(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return gen;
}
// Both bounds are included: RandomInt(0, 22) added to 'A' gives the letters 'A' to 'W'.
int RandomInt(int AFrom, int ATo) { return std::uniform_int_distribution<int>(AFrom, ATo)(Gen()); }

void Log(const String& AMsg) { AddToDebugLog(u"[Shreader]: " + AMsg); }
void Log(const String& AMsg, const String& AFile) {
  AddToDebugLog(u"[Shreader]: " + AMsg + u", \"" + AFile + u"\"");
}

// The system's message for the last error (the stand-in has no message table: the code).
String LastErrorText() { return u"System error " + IntToStr(Integer(win::GetLastError())) + u"."; }

String ExpandFileName(const String& AName) {
  char16_t buf[1024];
  win::DWORD n = win::GetFullPathNameW(AName.c_str(), 1024, buf, nullptr);
  // GetFullPathNameW answers 0 on failure and the needed length when the buffer is too small; in
  // both cases the name is returned as it was given.
  return n > 0 && n < 1024 ? String(buf, n) : AName;
}

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// Cluster size of the name's volume in bytes; 0 when unknown. The volume is that of the full
// name, so that a host path ("/home/x", which is "C:\home\x") finds its drive as well.
Cardinal ClusterSize(const String& AName) {
  win::DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  const String full = ExpandFileName(AName);
  // A full name without a drive letter, such as a network path, has no root to ask about here and
  // counts as unknown.
  if (full.size() < 3 || full[1] != u':') return 0;
  const String root = full.substr(0, 2) + u"\\";
  if (!win::GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &fc, &tc)) return 0;
  // Sectors per cluster times bytes per sector: 8 * 512 gives 4096.
  return Cardinal(spc) * Cardinal(bps);
}

// Where the file name of a path starts: after its last separator, "\" of a Windows path or "/" of
// a host path, or after the drive of "C:name".
size_t NameStart(const String& APath) {
  // For "C:\a\b.txt" the last separator is at 4, so the name starts at 5; for "C:x" it starts at
  // 2; a bare name starts at 0.
  const size_t at = APath.find_last_of(u"\\/:");
  return at == String::npos ? 0 : at + 1;
}

// Opens a handle of its own just to flush what the system holds for the file. The protected
// streams are opened without sharing, so this must run when none of them is open on the same file;
// otherwise the open fails and the call returns without a log line.
void FlushFile(const String& AName) {
  try {
    win::HANDLE h = win::CreateFileW(AName.c_str(), win::GENERIC_WRITE,
                                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                     win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return;
    win::FlushFileBuffers(h);
    win::CloseHandle(h);
  } catch (const Exception& e) {
    Log(u"FlushFile - exception, " + e.Message, AName);
  }
}

// Overwrites the present length of the file with the repeated pattern or with random bytes. It
// neither grows nor shortens the file, and an empty file gets no write. An empty pattern without
// ARandom leaves the file unopened.
void FillFileEx(const String& AName, const TBytes& APattern, bool ARandom,
                const TOnProtectFileCheck& ACb) {
  Log(u"FillFileEx start", AName);
  if (APattern.empty() && !ARandom) return;
  auto start = std::chrono::steady_clock::now();
  try {
    TNoCacheFileStreamProt s(AName, 2, ACb);
    Int64 size = s.Size();
    Int64 mb = size / 1048576;
    // Block size in KB by file size: below 1 MB 32, below 5 MB 64, from there 128. A larger
    // cluster raises it, counted up to 64 KB: a 500 KB file on 64 KB clusters is written in 64 KB
    // blocks.
    Int64 kb = mb >= 5 ? 128 : mb >= 1 ? 64 : 32;
    Int64 clusterKb = std::min<Int64>(ClusterSize(AName), 65536) / 1024;
    if (clusterKb > kb) kb = clusterKb;
    TBytes block(size_t(kb * 1024));
    // A fixed pattern is laid out once and the same block is written again and again, starting
    // anew at each block; random data is drawn afresh for each block in the loop below.
    if (!ARandom)
      for (size_t i = 0; i < block.size(); ++i) block[i] = APattern[i % APattern.size()];
    s.SetPosition(0);
    Int64 done = 0;
    int n = 0;
    while (done < size) {
      if (ARandom)
        for (auto& b : block) b = uint8_t(RandomInt(0, 254));
      // The last part is cut to what remains, so that the file does not grow: 70 KB is written as
      // 32, 32 and 6 KB.
      Int64 part = std::min<Int64>(Int64(block.size()), size - done);
      s.WriteBuffer(block.data(), part);
      done += part;
      // The first two blocks are flushed at once, the later ones together after the loop.
      if (++n <= 2) s.Flush();
    }
    s.Flush();
    Log(u"FillFileEx complete, size=" + FormatFloat(u"0.0", double(size) / 1024) + u" kb, T=" +
            FormatFloat(u"#0.00", Seconds(start)) + u" s",
        AName);
  } catch (const Exception& e) {
    Log(u"FillFileEx error:" + e.Message, AName);
  }
}

// Rewrites the file block by block through AChange.
void TransformFile(const String& AName, size_t ABlock, const char16_t* AStep,
                   const TOnProtectFileCheck& ACb, void (*AChange)(uint8_t&)) {
  try {
    TNoCacheFileStreamProt s(AName, 2, ACb);
    Int64 size = s.Size(), pos = 0;
    TBytes buf(ABlock);
    while (pos < size) {
      // Reading moves the file pointer, so the position is set again before the changed bytes are
      // written over the ones they came from. Only the bytes really read are changed and written,
      // which keeps the length for a short last block.
      s.SetPosition(pos);
      Int64 got = s.Read(buf.data(), Int64(ABlock));
      if (got <= 0) break;
      for (Int64 i = 0; i < got; ++i) AChange(buf[size_t(i)]);
      s.SetPosition(pos);
      s.WriteBuffer(buf.data(), got);
      pos += got;
    }
    s.Flush();
  } catch (const Exception& e) {
    Log(String(AStep) + u" error:" + e.Message, AName);
  }
}

// Cuts the file to zero length but keeps its directory entry. A missing file is left alone,
// without a log line.
void TruncateFile(const String& AName, const TOnProtectFileCheck& ACb) {
  if (!PathExists(AName)) return;
  try {
    TNoCacheFileStreamProt s(AName, 2, ACb);
    s.SetSize(0);
    s.Flush();
  } catch (const Exception& e) {
    Log(u"TruncateFile error:" + e.Message, AName);
  }
}

// Puts an empty file under the first name when nothing exists under the current one. The test
// matters because mode 0xFF00 creates with CREATE_ALWAYS, which would empty a file already there.
void CreateZeroFile(const String& ACurrent, const String& AFirst) {
  if (PathExists(ACurrent)) return;
  try {
    TNoChacheFileStream s(AFirst, 0xFF00);
    s.Flush();
  } catch (const Exception& e) {
    Log(u"CreateZeroFile error:" + e.Message, AFirst);
  }
}

// The unit to which a file is extended: the cluster size, 16384 when unknown, held between 2048
// and 51200. A 512-byte cluster gives 2048, a 64 KB cluster 51200.
Int64 AlignBlock(const String& AName) {
  Int64 b = ClusterSize(AName);
  if (b == 0) b = 16384;
  return std::clamp<Int64>(b, 2048, 51200);
}

// Extends the file to the next multiple of the block, either by writing zeros or by moving the end
// only. The fill steps work up to the file's size, so those that follow in the formula also
// overwrite the added part.
void AlignFile(const String& AName, bool AZero, const TOnProtectFileCheck& ACb) {
  const char16_t* step = AZero ? u"AlignZeroFile" : u"AlignFile";
  try {
    Int64 block = AlignBlock(AName);
    TNoCacheFileStreamProt s(AName, 2, ACb);
    Int64 size = s.Size();
    // The result lies between 1 and a full block. With a block of 4096, a size of 10000 has a
    // remainder of 1808 and gains 2288, giving 12288; a size of 8192 gains a whole block.
    Int64 add = block - size % block;
    if (AZero) {
      TBytes zeros(size_t(add), 0);
      s.Seek(0, soEnd);
      s.WriteBuffer(zeros.data(), add);
    } else {
      s.SetSize(size + add);
    }
    s.Flush();
  } catch (const Exception& e) {
    Log(String(step) + u" error:" + e.Message, AName);
  }
}

// Constructing the stream is the whole test: it needs read, write and delete access without
// sharing, and the consent of the callback. The stream closes again on return and nothing is
// written.
bool CheckFileAccess(const String& AName, const TOnProtectFileCheck& ACb) {
  try {
    TNoCacheFileStreamProt s(AName, 2, ACb);
    return true;
  } catch (const Exception& e) {
    Log(u"CheckFileAccess - exception, " + e.Message, AName);
    return false;
  }
}

// The rename goes through the protected stream's own handle, so the file checked is the file
// renamed.
bool RenameFileByHandle(const String& AOld, const String& ANew, const TOnProtectFileCheck& ACb) {
  try {
    // Mode 2 includes DELETE access, which Windows requires of a handle used for renaming.
    TNoCacheFileStreamProt s(AOld, 2, ACb);
    return NtRenameFileByHandle(s.Handle(), ANew);
  } catch (const Exception& e) {
    Log(u"RenameFileByHandle - exception, " + e.Message, AOld);
    return false;
  }
}

// One random moment of the last ten years: now - (0 to 3649 whole days) + 1/(1 to 100) of a day.
win::FILETIME RandomPastTime() {
  constexpr uint64_t kDay = 864000000000ull;  // 100-nanosecond units
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  // A FILETIME is a 64-bit count split into two halves; it is joined for the arithmetic and split
  // again below.
  uint64_t t = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // With 100 days and a divisor of 4 the result is 100 days back plus 6 hours, that is 99.75 days
  // ago.
  t = t - uint64_t(RandomInt(0, 3649)) * kDay + kDay / uint64_t(RandomInt(1, 100));
  win::FILETIME ft;
  ft.dwLowDateTime = win::DWORD(t);
  ft.dwHighDateTime = win::DWORD(t >> 32);
  return ft;
}

// Gives the opened file or folder one random moment as its creation, last-access and last-write
// time. AStep names the routine in its lines; AOpenError is its line for a failed open.
void ResetMetaTimes(const String& AName, bool AFolder, const char16_t* AStep,
                    const char16_t* AOpenError) {
  try {
    // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and changing its times needs no
    // more than FILE_WRITE_ATTRIBUTES. A file is opened for writing as well, because the flush
    // below requires it.
    win::HANDLE h =
        AFolder
            ? win::CreateFileW(AName.c_str(), win::FILE_WRITE_ATTRIBUTES, 0, nullptr,
                               win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr)
            : win::CreateFileW(AName.c_str(),
                               win::GENERIC_READ | win::GENERIC_WRITE | win::FILE_WRITE_ATTRIBUTES,
                               win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                               win::OPEN_EXISTING, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) {
      Log(String(AOpenError) + IntToStr(Integer(win::GetLastError())), AName);
      return;
    }
    const win::FILETIME t = RandomPastTime();
    const bool set = win::SetFileTime(h, &t, &t, &t) != win::FALSE;
    // Taken before the flush and the close, since either may replace the last error.
    const win::DWORD error = set ? 0 : win::GetLastError();
    if (!AFolder) win::FlushFileBuffers(h);
    win::CloseHandle(h);
    if (set)
      Log(String(AStep) + u" OK", AName);
    else
      Log(String(AStep) + u" error:" + IntToStr(Integer(error)), AName);
  } catch (const Exception& e) {
    Log(String(AStep) + u" - exception, " + e.Message, AName);
  }
}

void ResetFileMeta(const String& AName) {
  ResetMetaTimes(AName, false, u"ResetFileMeta", u"ResetFileMeta - error open file, ");
}

void ResetDirMeta(const String& AName) {
  ResetMetaTimes(AName, true, u"ResetDirMeta", u"ResetFileMeta - error open dir, ");
}

// Reads the byte list behind a 'B' and moves AIndex to the closing bracket, so that the caller's
// loop goes on after it. For "B(55,AA)" with AIndex 0 the bracket closes at 7, the list is
// "55,AA", the pattern becomes 0x55, 0xAA and AIndex 7. Entries are hexadecimal, and one that does
// not parse counts as 0. A missing bracket answers false and leaves AIndex as it was.
bool ParsePattern(const String& AFormula, size_t& AIndex, TBytes& APattern) {
  if (AIndex + 1 >= AFormula.size() || AFormula[AIndex + 1] != u'(') return false;
  size_t close = AFormula.find(u')', AIndex + 2);
  if (close == String::npos) return false;
  String list = AFormula.substr(AIndex + 2, close - AIndex - 2);
  list = ReplaceStr(ReplaceStr(list, u" ", u""), u"\t", u"");
  TStringList parts;
  parts.StrictDelimiter = true;
  parts.SetDelimitedText(list);
  for (int i = 0; i < parts.Count(); ++i)
    APattern.push_back(uint8_t(StrToIntDef(u"$" + parts[i], 0)));
  AIndex = close;
  return true;
}

void FlushDisk(const String& AFileName) {
  Log(u"FlushDisk", AFileName);
  String t = Trim(AFileName);
  // The volume is named by its drive letter, so a path that does not begin with one is logged but
  // flushes nothing.
  if (t.size() > 3 && t[1] == u':') FlushVolumeBuffers(t[0]);
}

}  // namespace

// ---- streams -----------------------------------------------------------------------------------

TNoChacheFileStream::TNoChacheFileStream(const String& FileName, Word Mode)
    : TNoChacheFileStream(FileName, Mode, 0) {}

// Mode 0xFF00 creates or empties the file for exclusive use. In other modes the low two bits
// choose the access and bits 4 to 7 the sharing, and the file must exist: 0x42 is read, write and
// delete with reading and writing shared, while plain 2 has the same access and shares nothing.
// The third parameter is not used. A failed open throws, so a constructed stream has a handle.
TNoChacheFileStream::TNoChacheFileStream(const String& FileName, Word Mode, Cardinal) {
  if (Mode == 0xFF00) {
    FHandle = win::CreateFileW(FileName.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                               win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == win::INVALID_HANDLE_VALUE) {
      // Null is this class's mark for "no handle", and the methods test for it;
      // INVALID_HANDLE_VALUE must not remain in the field.
      FHandle = nullptr;
      throw EFCreateError(u"Cannot create file \"" + ExpandFileName(FileName) + u"\". " +
                          LastErrorText());
    }
    return;
  }
  static const win::DWORD kAccess[4] = {win::GENERIC_READ, win::GENERIC_WRITE | win::DELETE,
                                        win::GENERIC_READ | win::GENERIC_WRITE | win::DELETE, 0};
  static const int kShare[16] = {0,
                                 0,
                                 win::FILE_SHARE_READ,
                                 win::FILE_SHARE_WRITE,
                                 win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1,
                                 -1};
  win::DWORD access = kAccess[Mode & 3];
  int share = kShare[(Mode >> 4) & 15];
  // Access bits of 3 and sharing values from 5 up have no meaning in the tables. The error code is
  // set by hand because no system call has failed yet and the message is built from the last
  // error.
  if (access == 0 || share < 0) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    throw EFOpenError(u"Cannot open file \"" + ExpandFileName(FileName) + u"\". " +
                      LastErrorText());
  }
  // FILE_FLAG_WRITE_THROUGH sends writes on to the disk instead of leaving them in the cache for
  // later.
  FHandle =
      win::CreateFileW(FileName.c_str(), access, win::DWORD(share), nullptr, win::OPEN_EXISTING,
                       win::FILE_FLAG_WRITE_THROUGH | win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == win::INVALID_HANDLE_VALUE) {
    FHandle = nullptr;
    throw EFOpenError(u"Cannot open file \"" + ExpandFileName(FileName) + u"\". " +
                      LastErrorText());
  }
}

TNoChacheFileStream::~TNoChacheFileStream() { CloseHandle(); }

// Clearing the field makes a second call do nothing. The protected stream relies on this: it
// closes before it throws, and the base destructor then closes again.
void TNoChacheFileStream::CloseHandle() {
  if (FHandle) win::CloseHandle(FHandle);
  FHandle = nullptr;
}

// Answers 0 for a failed read or a closed stream as well as for the end of the file, so a loop
// that stops at 0 ends in all three cases. The count is narrowed to 32 bits; the blocks used here
// stay at or below 128 KB.
Int64 TNoChacheFileStream::Read(void* buffer, Int64 count) {
  win::DWORD got = 0;
  if (!FHandle || !win::ReadFile(FHandle, buffer, win::DWORD(count), &got, nullptr)) return 0;
  return got;
}

// A failure shows as 0 bytes written, not as an exception.
Int64 TNoChacheFileStream::Write(const void* buffer, Int64 count) {
  win::DWORD put = 0;
  if (!FHandle || !win::WriteFile(FHandle, buffer, win::DWORD(count), &put, nullptr)) return 0;
  return put;
}

Int64 TNoChacheFileStream::Seek(Int64 offset, TSeekOrigin origin) {
  win::LARGE_INTEGER d, n;
  d.QuadPart = offset;
  n.QuadPart = 0;
  // The origin is passed on as a number, so the values of TSeekOrigin must match FILE_BEGIN,
  // FILE_CURRENT and FILE_END.
  if (!FHandle || !win::SetFilePointerEx(FHandle, d, &n, win::DWORD(origin)))
    throw EStreamError(u"Seek error");
  return n.QuadPart;
}

Int64 TNoChacheFileStream::Size() {
  win::LARGE_INTEGER s;
  s.QuadPart = 0;
  // With a size of 0 after a failure, the fill and transform loops do nothing.
  if (!FHandle || !win::GetFileSizeEx(FHandle, &s)) return 0;
  return s.QuadPart;
}

// SetEndOfFile cuts or extends the file at the current position, so the pointer moves first and
// stays at the new end. On a closed stream Seek throws before the handle is used.
void TNoChacheFileStream::SetSize(Int64 newSize) {
  Seek(newSize, soBeginning);
  if (!win::SetEndOfFile(FHandle)) throw EStreamError(u"SetSize error. " + LastErrorText());
}

bool TNoChacheFileStream::Flush() { return FHandle && win::FlushFileBuffers(FHandle); }

TNoCacheFileStreamProt::TNoCacheFileStreamProt(const String& FileName, Word Mode,
                                               const TOnProtectFileCheck& AOnProtectFileCheck)
    : TNoChacheFileStream(FileName, Mode) {
  // The base class has already opened the file, so the name and attributes are asked of the
  // handle: the callback judges the very file that will be written, even when the given name leads
  // to it by another path.
  String full;
  win::BY_HANDLE_FILE_INFORMATION info;
  bool infoRes = false;
  try {
    full = zGetFileNameFromHandle2(FHandle);
    // The second lookup is a fallback for a blank answer from the first.
    if (Trim(full).empty()) full = zGetFileNameFromHandle(FHandle);
    infoRes = win::GetFileInformationByHandle(FHandle, &info) != win::FALSE;
  } catch (...) {
  }
  // An exception above is swallowed but leaves the name blank or infoRes false, so a file that
  // cannot be identified is refused here. This holds without a callback too.
  if (Trim(full).empty() || !infoRes) {
    CloseHandle();
    throw ENoCacheStreamProtection(
        u"TNoCacheFileStreamProtection error. GetFile info error, FullFileName=\"" + full +
        u"\", FileInfoRes=" + (infoRes ? u"-1" : u"0"));
  }
  // The callback gets the name as given, the name found from the handle and the attributes; false
  // refuses the file. Without a callback the file is accepted.
  if (AOnProtectFileCheck &&
      !AOnProtectFileCheck(FileName, full, info.dwFileAttributes, fpoCheck)) {
    CloseHandle();
    throw ENoCacheStreamProtection(
        u"TNoCacheFileStreamProtection error. FileDeleteProtection !!, FullFileName=\"" + full +
        u"\"");
  }
}

// ---- secure deletion ---------------------------------------------------------------------------

String PrepareSecureFormula(const String& AFormula) {
  // The steps are compared in upper case and without spaces: "b(55, aa) x" becomes "B(55,AA)X".
  return Trim(ReplaceStr(UpperCase(AFormula), u" ", u""));
}

// Keeps the length and the dots and replaces the other characters by letters from 'A' to 'W':
// "a.txt" may become "Q.BWA".
String RandomSecureName(const String& AName) {
  String n = AName;
  for (auto& ch : n)
    if (ch != u'.') ch = char16_t(u'A' + RandomInt(0, 22));
  return n;
}

// Runs the formula on one file. True means that the formula was worked through or stopped by '!'
// or 'E', not that the file is gone; what remains is only logged. False comes from a malformed 'B'
// pattern, which ends the run at that point, or from the plain deletion used for an empty formula.
bool DeleteFileSecure(const String& AFileName, const String& AFormula, bool AStreams,
                      const TOnProtectFileCheck& ACb) {
  String formula = PrepareSecureFormula(AFormula);
  String current = AFileName;
  Log(u"DeleteFileSecure start, formula = " + formula, AFileName);
  auto start = std::chrono::steady_clock::now();
  if (formula.empty()) return QVTDeleteFile(AFileName, true);
  // Named streams hold data of their own that overwriting the main content does not reach. The
  // inner calls pass false for AStreams, so the recursion is one level deep.
  if (AStreams) {
    TStringList streams;
    if (GetFileStreamList(AFileName, streams))
      for (int i = 0; i < streams.Count(); ++i) {
        String s = streams[i];
        // This is the main content, which the formula below treats under the plain file name.
        if (s == u"::$DATA") continue;
        // Drops the six characters of the type suffix: ":note:$DATA" becomes ":note", and the
        // inner call gets "C:\a.txt:note".
        if (EndsStr(u":$DATA", UpperCase(s))) s.resize(s.size() - 6);
        DeleteFileSecure(AFileName + s, AFormula, false, ACb);
      }
  }
  // The search starts at 2 to pass over the colon of the drive. For a stream, the '!' and 'E'
  // checks and the resetting of times are skipped.
  bool isStream = AFileName.size() > 2 && AFileName.find(u':', 2) != String::npos;
  // Comes before the steps that write, because Windows refuses write access to a read-only file.
  ClearFileAttributes(current);
  for (size_t i = 0; i < formula.size(); ++i) {
    char16_t c = formula[i];
    // A break inside the switch leaves only the switch, so a step that must end the formula sets
    // this flag.
    bool stop = false;
    switch (c) {
      // Guards only the steps after it, so it belongs before the first one that changes the file.
      case u'!':
        if (!isStream && !CheckFileAccess(current, ACb)) {
          Log(u"CheckFileAccess ERROR, delete operations disabled", current);
          stop = true;
        }
        break;
      case u'0':
        FillFileEx(current, {0x00}, false, ACb);
        break;
      case u'1':
        FillFileEx(current, {0xFF}, false, ACb);
        break;
      // 0x55 and the 0xAA of the next case are each other's complement, so running both sets every
      // bit once to 0 and once to 1.
      case u'5':
        FillFileEx(current, {0x55}, false, ACb);
        break;
      case u'6':
        FillFileEx(current, {0xAA}, false, ACb);
        break;
      case u'B': {
        TBytes pattern;
        if (!ParsePattern(formula, i, pattern)) return false;
        if (!pattern.empty()) FillFileEx(current, pattern, false, ACb);
        break;
      }
      case u'R':
        FillFileEx(current, {}, true, ACb);
        break;
      // Inverts each byte, 0x0F to 0xF0; a second 'N' restores the content.
      case u'N':
        TransformFile(current, 32768, u"InvertFile", ACb, [](uint8_t& b) { b = uint8_t(~b); });
        break;
      // Bytes from 0x80 up keep the top bit and have the other seven inverted, so 0x81 becomes
      // 0xFE; lower bytes stay as they are.
      case u'K':
        TransformFile(current, 2048, u"DopCodeFile", ACb, [](uint8_t& b) {
          if (b & 0x80) b = uint8_t(0x80 | (~b & 0x7F));
        });
        break;
      case u'A':
        AlignFile(current, false, ACb);
        break;
      case u'Z':
        AlignFile(current, true, ACb);
        break;
      // The flush comes before the cut so that earlier overwrites reach the disk while the
      // clusters still belong to the file.
      case u'T':
        FlushFile(current);
        TruncateFile(current, ACb);
        FlushFile(current);
        break;
      // Normally the file survives the cut and the second call does nothing; an empty file is
      // created under the original name only when the current one is missing.
      case u'C':
        TruncateFile(current, ACb);
        CreateZeroFile(current, AFileName);
        break;
      case u'F':
        Log(u"FlushFile", current);
        FlushFile(current);
        break;
      // Only the drive letter counts here, and a rename keeps the folder, so the original name
      // serves as well.
      case u'S':
        FlushDisk(AFileName);
        break;
      case u'P':
        ResetFileSecurity(current);
        break;
      // Ends the formula once the file is gone, sparing the later steps their failed opens.
      case u'E':
        if (!isStream && !PathExists(current)) stop = true;
        break;
      // With a callback the deletion itself is left to it. The result is not looked at here; a
      // following 'E' or the check after the loop finds a file that is still there.
      case u'D':
        FlushFile(current);
        if (ACb)
          ACb(current, String(), 0, fpoProtectedDelete);
        else
          win::DeleteFileW(current.c_str());
        break;
      // Differs from 'D' without a callback: it deletes through QVTDeleteFile, logs the result and
      // looks whether the file is still there.
      case u'X':
        FlushFile(current);
        if (ACb) {
          ACb(current, String(), 0, fpoProtectedDelete);
        } else {
          Log(QVTDeleteFile(current, true) ? u"DeleteFile OK" : u"DeleteFile error", current);
          if (PathExists(current)) Log(u"DeleteFile error - file exists after delete", current);
          if (PathExists(AFileName)) QVTDeleteFile(current, true);
        }
        break;
      // May be repeated in a formula; each run starts from the name the last one gave. Failures
      // are logged and leave the current name in force.
      case u'Y': {
        Log(u"Rename file start", current);
        if (!isStream) ResetFileMeta(current);
        try {
          // The new name stays in the file's own folder, whichever separator the path uses.
          const size_t cut = NameStart(current);
          String folder = current.substr(0, cut), name = current.substr(cut), fresh;
          // Bounds the search for a free name at 1000 candidates; a one-letter name, for instance,
          // has only 23.
          int tries = 0;
          do fresh = RandomSecureName(name);
          while (PathExists(folder + fresh) && ++tries < 1000);
          FlushFile(current);
          if (RenameFileByHandle(current, folder + fresh, ACb)) {
            // From here on the steps must address the new name, as the old one no longer leads to
            // the file.
            current = folder + fresh;
            Log(u"Rename file OK, new name", current);
            ClearFileAttributes(current);
            FlushFile(current);
            FlushFile(current);
          } else {
            Log(u"Rename file error, new name", folder + fresh);
          }
        } catch (const Exception& e) {
          Log(u"Rename file exception:" + e.Message, current);
        }
        Log(u"Rename file end", current);
        break;
      }
      default:
        break;
    }
    if (stop) break;
  }
  // Both names are tested, since 'C' can create a file under the original one after a rename.
  if (PathExists(current) || PathExists(AFileName))
    Log(u"DeleteFile error - file exists after delete", current);
  Log(u"DeleteFileSecure END, T=" + FormatFloat(u"#0.00", Seconds(start)) + u" s", AFileName);
  return true;
}

// Applies the same formula to a folder, where only the letters tested below have an effect. The
// files inside are not treated, so they must be gone before. False means that an 'E' step found
// the folder missing; true does not say that it was removed.
bool DeleteDirectorySecure(const String& AFolder, const String& AFormula) {
  auto start = std::chrono::steady_clock::now();
  String current = NormalizeDir(AFolder);
  String formula = PrepareSecureFormula(AFormula);
  Log(u"DeleteDirectorySecure start", current);
  ClearFileAttributes(current);
  // A stream name is joined directly to the folder name, as in "C:\dir:note", so the trailing
  // separator has to go.
  String bare = ExcludeTrailingPathDelimiter(current);
  TStringList streams;
  if (GetFileStreamList(bare, streams))
    for (int i = 0; i < streams.Count(); ++i) {
      String s = streams[i];
      if (s == u"::$DATA") continue;
      if (EndsStr(u":$DATA", UpperCase(s))) s.resize(s.size() - 6);
      DeleteFileSecure(bare + s, AFormula, false, nullptr);
    }
  for (char16_t c : formula) {
    // Taken anew for each letter, because a rename changes the current folder.
    String dir = ExcludeTrailingPathDelimiter(current);
    if (c == u'D' || c == u'X') {
      // Windows removes only an empty folder; otherwise the folder stays and the formula goes on.
      win::RemoveDirectoryW(dir.c_str());
    } else if (c == u'E') {
      if (!DirExists(current)) return false;
    } else if (c == u'P') {
      ResetFileSecurity(dir);
    } else if (c == u'S') {
      FlushDisk(current);
    } else if (c == u'W' || c == u'Y') {
      ResetDirMeta(dir);
      // The times are already reset at this point; only the rename is left out for a folder with
      // content.
      if (!IsFolderEmpty(current)) {
        Log(u"DeleteDirectorySecure - rename ERROR, " + current + u" not empty !");
        continue;
      }
      size_t cut = dir.find_last_of(u"\\/");
      if (cut == String::npos) continue;
      String parent = dir.substr(0, cut + 1), fresh;
      int tries = 0;
      do {
        // Unlike a file, a folder does not keep the length of its name: the new one has 2 to 7
        // letters from 'A' to 'W'.
        fresh.assign(size_t(RandomInt(2, 7)), u'A');
        for (auto& ch : fresh) ch = char16_t(u'A' + RandomInt(0, 22));
      } while (DirExists(parent + fresh) && ++tries < 1000);
      if (win::MoveFileW(dir.c_str(), (parent + fresh).c_str())) {
        Log(u"DeleteDirectorySecure - rename OK [" + dir + u" -> " + parent + fresh + u"]");
        // Lets a later 'D' or 'X' remove the folder under its new name.
        current = NormalizeDir(parent + fresh);
      } else {
        Log(u"DeleteDirectorySecure - rename ERROR [" + dir + u" -> " + parent + fresh + u"]");
      }
    }
  }
  Log(u"DeleteDirectorySecure END, T=" + FormatFloat(u"#0.00", Seconds(start)) + u" s");
  return true;
}
