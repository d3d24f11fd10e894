#include "scripting/zScriptFuncsFiles.h"

#include <vector>

#include "core/zFileCache.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zVersionInfo.h"
#include "pascal/PascalStdLib.h"
#include "platform/WinFile.h"
#include "platform/WinSys.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String Arg(Call& c, size_t i) { return c[i].AsString(); }

// Name preparations: E (path macros), E+N (then the file-name clean-up), E+D (then the folder
// normal form with its trailing backslash).
String E(const String& s) { return ExpandPathMacros(s); }
String EN(const String& s) { return NormalizeFileName(E(s)); }
String ED(const String& s) { return NormalizeDir(E(s)); }

bool IsDots(const win::WIN32_FIND_DATAW& fd) {
  String n(fd.cFileName);
  return n == u"." || n == u"..";
}

// One directory listing; the callback answers false to stop.
template <class F>
bool ListEntries(const String& APattern, F&& AEach) {
  win::WIN32_FIND_DATAW fd;
  win::HANDLE h = win::FindFirstFileW(APattern.c_str(), &fd);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  struct Closer {
    win::HANDLE H;
    ~Closer() { win::FindClose(H); }
  } closer{h};
  do {
    if (!AEach(fd)) break;
  } while (win::FindNextFileW(h, &fd));
  return true;
}

bool FirstEntry(const String& APattern, win::WIN32_FIND_DATAW& AOut) {
  bool found = false;
  ListEntries(APattern, [&](const win::WIN32_FIND_DATAW& fd) {
    AOut = fd;
    found = true;
    return false;
  });
  return found;
}

bool IsDir(const win::WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- folders ----

// The folder is the script's output (a path of this computer is that folder on every machine); one
// that could not be made is said and counts in the run's exit code.
Value CreateDirectoryFn(TQvtUserScript&, Call& c) {
  const String dir = NormalizeDir(UserFileName(E(Arg(c, 0)), true));
  if (!dir.empty() && !SafeForceDirectories(dir)) ScriptOutputNotWritten(u"$QVT2523", dir);
  return Value();
}

Value DirectoryExistsFn(TQvtUserScript&, Call& c) {
  String arg = Arg(c, 0);
  if (arg.empty()) return Value(false);
  String dir = ED(arg);
  if (dir.empty()) return Value(false);
  return Value(DirExists(dir));
}

Value GetCurrentDirectoryFn(TQvtUserScript&, Call&) {
  std::vector<char16_t> buf(32768);
  win::DWORD n = win::GetCurrentDirectoryW(win::DWORD(buf.size()), buf.data());
  if (n == 0 || n >= buf.size()) return Value(String());
  return Value(NormalizeDir(String(buf.data(), n)));
}

Value FolderIsEmptyFn(TQvtUserScript&, Call& c) {
  bool empty = true;
  ListEntries(NormalizeDir(E(Arg(c, 0))) + u"*", [&](const win::WIN32_FIND_DATAW& fd) {
    if (IsDots(fd)) return true;
    empty = false;
    return false;
  });
  return Value(empty);
}

// ---- files ----

Value FileExistsFn(TQvtUserScript&, Call& c) {
  win::WIN32_FIND_DATAW fd;
  return Value(FirstEntry(EN(Arg(c, 0)), fd) && !IsDir(fd));
}

Value FileExistsMaskFn(TQvtUserScript&, Call& c) {
  win::WIN32_FIND_DATAW fd;
  return Value(FirstEntry(EN(Arg(c, 0)), fd));
}

Value GetFileSizeFn(TQvtUserScript&, Call& c) {
  win::WIN32_FIND_DATAW fd;
  if (!FirstEntry(EN(Arg(c, 0)), fd)) return Value(-1);
  return Value(int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow));
}

Value GetFileVersionFn(TQvtUserScript&, Call& c) {
  try {
    TVersionInfo vi(E(Arg(c, 0)));
    switch (c[1].AsInteger()) {
      case 1:
        return Value(vi.CompanyName());
      case 2:
        return Value(vi.FileDescription());
      case 3:
        return Value(vi.FileVersion());
      case 4:
        return Value(vi.InternalName());
      case 5:
        return Value(vi.LegalCopyright());
      case 6:
        return Value(vi.ProductVersion());
      case 7:
        return Value(vi.ProductName());
      case 8:
        return Value(LongVersionToStr(vi.FileLongVersion()));
      case 9:
        return Value(LongVersionToStr(vi.ProductLongVersion()));
      case 10:
        return Value(UIntToStr(vi.FileLongVersion().VersionMS));
      default:
        return Value(String());
    }
  } catch (const Exception&) {
    return Value(String());
  }
}

Value CalkFileMD5Fn(TQvtUserScript&, Call& c) {
  return Value(UpperCase(CachedCalkFileMD5(EN(Arg(c, 0)), false)));
}
Value CalkFileSHA1Fn(TQvtUserScript&, Call& c) {
  return Value(UpperCase(GetFileSHA1(EN(Arg(c, 0)))));
}

// The copy is the script's output (a path of this computer is that file on every machine); the
// source is read on the machine. A copy of a file that is there and that did not reach its target
// is said and counts in the run's exit code; a target that exists is kept, as Windows keeps it.
Value CopyFileFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0357:" + LogFileName(Arg(c, 0)) + u"->" + LogFileName(Arg(c, 1)));
  const String from = EN(Arg(c, 0)), to = NormalizeFileName(UserFileName(E(Arg(c, 1))));
  bool copied = false;
  try {
    copied = win::CopyFileW(from.c_str(), to.c_str(), true) != 0;
  } catch (const Exception&) {
    copied = false;
  }
  if (!copied && win::GetLastError() != win::ERROR_FILE_EXISTS && FileExistsW(from))
    ScriptOutputNotWritten(u"$QVT2102", to);
  return Value(copied);
}

// A file that is there and stays under its name is said, with the reason (a target that exists
// included: nothing is replaced).
Value RenameFileFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(u"$QVT0704:" + LogFileName(Arg(c, 0)) + u"->" + LogFileName(Arg(c, 1)));
  const String from = EN(Arg(c, 0));
  try {
    const TRefusalWatch watch;
    if (win::MoveFileW(from.c_str(), EN(Arg(c, 1)).c_str())) return Value(true);
    const win::DWORD e = win::GetLastError();
    if (!FileIsMissing(from))
      SayChangeRefused(u"$QVT7220 " + DisplayFileName(from) + u" -> " + DisplayFileName(Arg(c, 1)),
                       RefusalWhy(watch, e));
  } catch (const Exception&) {
  }
  return Value(false);
}

Value NormalDirFn(TQvtUserScript&, Call& c) { return Value(ED(Arg(c, 0))); }
Value NormalFileNameFn(TQvtUserScript&, Call& c) { return Value(CmdLineToFile(EN(Arg(c, 0)))); }
Value GetSystemDiskFn(TQvtUserScript&, Call&) { return Value(Copy(GetWindowsDir(), 1, 1)); }

// The Windows rules: the name after the last "\" or ":", the path up to it, the extension.
Value ExtractFileNameFn(TQvtUserScript&, Call& c) { return Value(ExtractFileName(E(Arg(c, 0)))); }
Value ExtractFilePathFn(TQvtUserScript&, Call& c) { return Value(ExtractFilePath(E(Arg(c, 0)))); }
Value ExtractFileExtFn(TQvtUserScript&, Call& c) { return Value(ExtractFileExt(E(Arg(c, 0)))); }

Value GetDriveTypeFn(TQvtUserScript&, Call& c) {
  return Value(int(win::GetDriveTypeW(Arg(c, 0).c_str())));
}

Value SearchEntries(TQvtUserScript& h, Call& c, bool AFolders) {
  TStrings* list = ScriptListArg(c, 2);
  if (!list) return Value(0);
  bool fullPath = c[3].AsBoolean(), append = c[4].AsBoolean();
  if (!append) list->Clear();
  String dir = ED(Arg(c, 0));
  int count = 0;
  ListEntries(dir + Arg(c, 1), [&](const win::WIN32_FIND_DATAW& fd) {
    h.CheckStop();  // a folder of a million entries ends at a stop as well
    bool take = AFolders ? IsDir(fd) && !IsDots(fd) : !IsDir(fd);
    if (take) {
      list->Add(fullPath ? dir + fd.cFileName : String(fd.cFileName));
      ++count;
    }
    return true;
  });
  return Value(count);
}

Value SearchFilesFn(TQvtUserScript& h, Call& c) { return SearchEntries(h, c, false); }
Value SearchFoldersFn(TQvtUserScript& h, Call& c) { return SearchEntries(h, c, true); }

// Every file below the folder whose name passes the mask list. Reparse points (junctions, links)
// are not entered, so a link to a parent folder cannot make the walk endless. A stop ends the walk
// at the entry it comes at, and the run with it.
int WalkMasks(TQvtUserScript& h, const String& ADir, const std::vector<String>& AMasks,
              bool ARecurse, TStrings& AList, int ADepth) {
  int count = 0;
  ListEntries(ADir + u"*", [&](const win::WIN32_FIND_DATAW& fd) {
    h.CheckStop();
    if (IsDots(fd)) return true;
    String name(fd.cFileName);
    if (IsDir(fd)) {
      if (ARecurse && !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) && ADepth < 256)
        count += WalkMasks(h, ADir + name + u"\\", AMasks, ARecurse, AList, ADepth + 1);
    } else if (MatchesMaskList(name, AMasks)) {
      AList.Add(ADir + name);
      ++count;
    }
    return true;
  });
  return count;
}

Value SearchFilesExFn(TQvtUserScript& h, Call& c) {
  TStrings* list = ScriptListArg(c, 2);
  if (!list) return Value(0);
  std::vector<String> masks;
  String text = AnsiLowerCase(Trim(Arg(c, 1)));
  size_t start = 0;
  while (true) {
    size_t p = text.find(u',', start);
    String piece = text.substr(start, p == String::npos ? String::npos : p - start);
    if (!piece.empty()) masks.push_back(piece);
    if (p == String::npos) break;
    start = p + 1;
  }
  String dir = ED(Arg(c, 0));
  if (dir.empty() || masks.empty()) return Value(0);
  AddToDebugLog(u"SearchFilesEx: " + DisplayFileName(dir) +
                (c[3].AsBoolean() ? u" and below" : u""));
  return Value(WalkMasks(h, dir, masks, c[3].AsBoolean(), *list, 0));
}

Value GetAttrFn(TQvtUserScript&, Call& c) {
  return Value(int64_t(int32_t(win::GetFileAttributesW(E(Arg(c, 0)).c_str()))));
}

// Attributes and security that a file (or folder) that is there does not take are said.
Value SetAttrFn(TQvtUserScript&, Call& c) {
  const String name = E(Arg(c, 0));
  const TRefusalWatch watch;
  if (win::SetFileAttributesW(name.c_str(), win::DWORD(c[1].AsInteger()))) return Value(true);
  const win::DWORD e = win::GetLastError();
  if (!FileIsMissing(name))
    SayChangeRefused(u"$QVT7221 " + DisplayFileName(name), RefusalWhy(watch, e));
  return Value(false);
}

Value FSResetSecurityFn(TQvtUserScript&, Call& c) {
  String name = E(Arg(c, 0));
  try {
    ClearFileAttributes(name);
  } catch (const Exception&) {
  }
  const TRefusalWatch watch;
  if (ResetFileSecurity(name)) return Value(true);
  const win::DWORD e = win::GetLastError();
  // Where security cannot be set at all (this computer, a disk without ACLs) nothing was refused.
  if (e != win::ERROR_NOT_SUPPORTED && !FileIsMissing(name))
    SayChangeRefused(u"$QVT7222 " + DisplayFileName(name), RefusalWhy(watch, e));
  return Value(false);
}

}  // namespace

void AddFilesScriptFunctions(TScriptBranchTable& t) {
  t[u"CREATEDIRECTORY"] = {CreateDirectoryFn};
  t[u"DIRECTORYEXISTS"] = {DirectoryExistsFn};
  t[u"GETCURRENTDIRECTORY"] = {GetCurrentDirectoryFn};
  t[u"FOLDERISEMPTY"] = {FolderIsEmptyFn};
  t[u"FILEEXISTS"] = {FileExistsFn};
  t[u"FILEEXISTSMASK"] = {FileExistsMaskFn};
  t[u"GETFILESIZE"] = {GetFileSizeFn};
  t[u"GETFILEVERSION"] = {GetFileVersionFn};
  t[u"CALKFILEMD5"] = {CalkFileMD5Fn};
  t[u"CALKFILESHA1"] = {CalkFileSHA1Fn};
  t[u"COPYFILE"] = {CopyFileFn};
  t[u"RENAMEFILE"] = {RenameFileFn};
  t[u"NORMALDIR"] = {NormalDirFn};
  t[u"NORMALFILENAME"] = {NormalFileNameFn};
  t[u"GETSYSTEMDISK"] = {GetSystemDiskFn};
  t[u"EXTRACTFILENAME"] = {ExtractFileNameFn};
  t[u"EXTRACTFILEPATH"] = {ExtractFilePathFn};
  t[u"EXTRACTFILEEXT"] = {ExtractFileExtFn};
  t[u"GETDRIVETYPE"] = {GetDriveTypeFn};
  t[u"SEARCHFILES"] = {SearchFilesFn};
  t[u"SEARCHFILESEX"] = {SearchFilesExFn};
  t[u"SEARCHFOLDERS"] = {SearchFoldersFn};
  t[u"GETATTR"] = {GetAttrFn};
  t[u"SETATTR"] = {SetAttrFn};
  t[u"FSRESETSECURITY"] = {FSResetSecurityFn};
}
