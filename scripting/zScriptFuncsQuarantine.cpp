#include "scripting/zScriptFuncsQuarantine.h"

#include <algorithm>

#include "core/zFileCache.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zQuarantine.h"
#include "core/zRunShortfalls.h"
#include "core/zScriptServices.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zVersionInfo.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalValue.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

const String kStore = u"Quarantine";

String Arg(Call& c, size_t i) { return c.Count() > i ? c[i].AsString() : String(); }
String Comment(const String& AMsg) { return u"$QVT0981 " + AMsg; }
bool HasWildcard(const String& AName) { return AName.find_first_of(u"*?") != String::npos; }
bool IsLinkOrFolder(const win::WIN32_FIND_DATAW& fd) {
  return fd.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT);
}

// True when the store holds the file now; a file that was skipped (the program's own folder, known
// clean, not a program while only programs are quarantined) is said so and counts as not stored,
// so that a script never deletes a file it believes quarantined.
bool Stored(TQvtUserScript& h, const String& AName, TQuarantineResult AResult) {
  if (AResult == TQuarantineResult::Skipped) h.AddToLog(u"$QVT2372 " + LogFileName(AName));
  return AResult == TQuarantineResult::Stored || AResult == TQuarantineResult::AlreadyStored;
}

// One quarantine request of QuarantineFile: the answer, and the name noted for the boot cleaner's
// import unless the filter list keeps the file out of the store.
bool QuarantineNamed(TQvtUserScript& h, const String& AName, const String& AComment) {
  // A name with a wildcard names no single file: the matches are quarantined one by one.
  if (HasWildcard(AName)) {
    h.QrFilesList().Add(AName);
    return false;
  }
  const TQuarantineResult r = CopyToInfectedEx(AName, AComment, kStore);
  if (r != TQuarantineResult::Filtered) h.QrFilesList().Add(AName);
  // The stop that ended the copy ends the script: no further name is tried.
  if (r == TQuarantineResult::Stopped) h.CheckStop();
  return Stored(h, AName, r);
}

// Where the file name of a path starts: after its last "\", "/" (a host path) or drive colon.
size_t NameStart(const String& APath) {
  const size_t at = APath.find_last_of(u"\\/:");
  return at == String::npos ? 0 : at + 1;
}

// A bare name ("x.exe", "drivers\x.sys"): no drive and not rooted. Only such a name is looked
// for where Windows would find it; a rooted one ("\x", a host path "/home/x") names one file.
bool IsBareName(const String& AName) {
  if (AName.size() > 1 && AName[1] == u':') return false;
  return AName.empty() || (AName[0] != u'\\' && AName[0] != u'/');
}

// The folder named by the value of HKCU\Environment, when it exists; empty otherwise.
String EnvironmentFolder(const String& AValue) {
  const String v = ReadRegString(win::HKEY_CURRENT_USER, u"Environment", AValue, -1);
  if (Trim(v).empty()) return String();
  const String dir = NormalizeDir(ExpandEnvPath(v));
  return DirExists(dir) ? dir : String();
}

Value QuarantineFileFn(TQvtUserScript& h, Call& c) {
  const String e = ExpandPathMacros(Arg(c, 0));
  if (Trim(e).empty()) return Value(false);
  const String comment = Comment(Arg(c, 1));
  bool result = QuarantineNamed(h, e, comment);
  const String n = NormalizeFileName(e);
  if (n != e) result = QuarantineNamed(h, n, comment);
  // A name without a drive or root: where Windows would find it.
  if (IsBareName(n)) {
    const String sys = GetSystemDir();
    std::vector<String> candidates = {GetWindowsDir() + n, sys + n, sys + u"Drivers\\" + n,
                                      GetMachineTempDir() + n};
    for (const char16_t* value : {u"tmp", u"temp"})
      if (const String dir = EnvironmentFolder(value); !dir.empty()) candidates.push_back(dir + n);
    candidates.push_back(sys.substr(0, 3) + n);
    for (const String& candidate : candidates)
      if (FileExistsW(candidate)) QuarantineNamed(h, candidate, comment);
  }
  if (HasWildcard(n)) {
    // The matches are in the folder the name gives, written as it is written there (a host path
    // keeps its "/"); a name without a folder lists the current one.
    const String folder = n.substr(0, NameStart(n));
    win::WIN32_FIND_DATAW fd;
    win::HANDLE f = win::FindFirstFileW(n.c_str(), &fd);
    if (f != win::INVALID_HANDLE_VALUE) {
      do {
        if (IsLinkOrFolder(fd)) continue;
        const String file = folder + fd.cFileName;
        const TQuarantineResult r = CopyToInfectedEx(file, comment, kStore);
        if (r == TQuarantineResult::Stopped) {
          win::FindClose(f);
          h.CheckStop();
          return Value(false);
        }
        result = Stored(h, file, r);
        if (result) h.AddToLog(u"$QVT0183 " + LogFileName(NormalizeFileName(file)));
      } while (win::FindNextFileW(f, &fd));
      win::FindClose(f);
    }
  }
  return Value(result);
}

// ---- QuarantineFileF
// -------------------------------------------------------------------------------

struct TFileFilter {
  std::vector<String> Masks;
  Int64 SizeMin = 0, SizeMax = 0;
  TDateTime DateMin = 0, DateMax = 0;
  String CopyRight, MD5;

  bool Passes(const String& AFolder, const win::WIN32_FIND_DATAW& fd) const {
    const String name(fd.cFileName);
    if (!MatchesMaskList(name, Masks)) return false;
    const Int64 size = (Int64(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    if (size < SizeMin || (SizeMax > 0 && size > SizeMax)) return false;
    if (DateMin > 0 || DateMax > 0) {
      const TDateTime created = DateOf(FileTimeToLocalDateTime(fd.ftCreationTime));
      const TDateTime changed = DateOf(FileTimeToLocalDateTime(fd.ftLastWriteTime));
      if (DateMin > 0 && created < DateMin && changed < DateMin) return false;
      if (DateMax > 0 && created > DateMax && changed > DateMax) return false;
    }
    if (!CopyRight.empty()) {
      String text;
      try {
        text = TVersionInfo(AFolder + name).LegalCopyright();
      } catch (const Exception&) {
        // no version resource: no copyright text
      }
      if (AnsiUpperCase(text).find(CopyRight) == String::npos) return false;
    }
    if (!MD5.empty() && CachedCalkFileMD5(AFolder + name, false) != MD5) return false;
    return true;
  }
};

// "DD.MM.YYYY" (one-digit day and month accepted) as a day; 0 (no limit) for an empty or
// unreadable text, a date written year first included.
TDateTime DateLimit(const String& AText) {
  const String t = Trim(AText);
  const size_t p1 = t.find(u'.'), p2 = p1 == String::npos ? p1 : t.find(u'.', p1 + 1);
  if (p2 == String::npos || t.find_first_not_of(u"0123456789.") != String::npos) return 0;
  const String d = t.substr(0, p1), m = t.substr(p1 + 1, p2 - p1 - 1), y = t.substr(p2 + 1);
  if (d.empty() || d.size() > 2 || m.empty() || m.size() > 2 || y.size() != 4) return 0;
  TDateTime date = 0;
  if (!TryEncodeDate(Word(StrToIntDef(y, 0)), Word(StrToIntDef(m, 0)), Word(StrToIntDef(d, 0)),
                     date))
    return 0;
  return date;
}

Value QuarantineFileFFn(TQvtUserScript& h, Call& c) {
  Integer result = 0;
  const String path = Trim(Arg(c, 0));
  if (path.empty()) return Value(result);
  const String root = NormalizeDir(ExpandPathMacros(path));
  if (!DirExists(root)) return Value(result);
  TFileFilter filter;
  const String maskList = Trim(Arg(c, 1));
  if (maskList.empty()) return Value(result);
  {
    TStringList parts;
    parts.SetText(ReplaceAll(ReplaceAll(maskList, u";", u","), u",", u"\r\n"));
    for (const String& p : parts)
      if (const String m = AnsiLowerCase(Trim(p)); !m.empty()) filter.Masks.push_back(m);
  }
  if (filter.Masks.empty()) return Value(result);
  const bool recurse = c[2].AsBoolean();
  const String comment = Comment(Arg(c, 3));
  filter.SizeMin = std::max<Int64>(c[4].AsInteger(), 0);
  filter.SizeMax = std::max<Int64>(c[5].AsInteger(), 0);
  filter.DateMin = DateLimit(Arg(c, 6));
  filter.DateMax = DateLimit(Arg(c, 7));
  filter.CopyRight = AnsiUpperCase(Trim(Arg(c, 8)));
  filter.MD5 = AnsiUpperCase(Trim(Arg(c, 9)));

  // Folder by folder, each one's files before its subfolders in listing order; links are neither
  // quarantined nor entered.
  const String listMask = filter.Masks.size() == 1 ? filter.Masks[0] : String(u"*.*");
  std::vector<String> pending{root};
  uint32_t entries = 0;
  while (!pending.empty()) {
    const String folder = NormalizeDir(pending.back());
    pending.pop_back();
    win::WIN32_FIND_DATAW fd;
    win::HANDLE f = win::FindFirstFileW((folder + listMask).c_str(), &fd);
    if (f != win::INVALID_HANDLE_VALUE) {
      do {
        if ((++entries & 255) == 0) {
          ProcessAppMessages();
          h.CheckStop();
        }
        if (IsLinkOrFolder(fd) || !filter.Passes(folder, fd)) continue;
        if (CopyToInfectedEx(folder + fd.cFileName, comment, kStore) ==
            TQuarantineResult::Stopped) {
          win::FindClose(f);
          h.CheckStop();
          return Value(result);
        }
        ++result;
      } while (win::FindNextFileW(f, &fd));
      win::FindClose(f);
    }
    if (!recurse) continue;
    std::vector<String> subfolders;
    f = win::FindFirstFileW((folder + u"*.*").c_str(), &fd);
    if (f != win::INVALID_HANDLE_VALUE) {
      do {
        const String name(fd.cFileName);
        if (name == u"." || name == u".." ||
            !(fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) ||
            (fd.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
          continue;
        subfolders.push_back(folder + name);
      } while (win::FindNextFileW(f, &fd));
      win::FindClose(f);
    }
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return Value(result);
}

// ---- the stores
// --------------------------------------------------------------------------------------

Value ClearQuarantineFn(TQvtUserScript&, Call&) {
  return Value(DeleteQuarantineFolder(GetQuarantineDir(kStore, false), true, false));
}

Value ClearQuarantineExFn(TQvtUserScript&, Call& c) {
  if (!c[0].AsBoolean())
    return Value(DeleteQuarantineFolder(GetQuarantineDir(kStore, false), true, false));
  return Value(DeleteQuarantineFolder(GetQuarantineDir(kStore, true), true, true));
}

Value ExecuteAutoQuarantineFn(TQvtUserScript& h, Call&) {
  try {
    h.AddToLog(u"$QVT0190");
    if (!HasAutoQuarantineRunner()) {
      h.AddToLog(u"$QVT2238 ExecuteAutoQuarantine");
      return Value();
    }
    RunAutoQuarantineSections(u"-ALL-");
    h.AddToLog(u"$QVT0040");
  } catch (const pascal::EScriptAbort&) {
    throw;
  } catch (...) {
    // The automatic quarantine ends here without a word, as a collector that failed.
  }
  return Value();
}

Value ArchiveStore(TQvtUserScript& h, Call& c, const String& AStore, const char16_t* AStartLine,
                   const char16_t* AEndLine, const char16_t* AName) {
  h.AddToLog(AStartLine);
  if (!HasQuarantineArchiver()) {
    h.AddToLog(String(u"$QVT2238 ") + AName);
    return Value(false);
  }
  // The archive is the script's own output: a path of this computer ("/tmp/out/q.zip") is that
  // file on every machine, its folder made when missing. The information files it adds are read
  // on the machine.
  const String archive = UserFileName(ExpandPathMacros(Arg(c, 0)));
  ForceFileFolder(archive);
  const bool result = ArchiveQuarantineStore(AStore, archive, Arg(c, 1));
  // The archive is ready only when it was written with everything asked for; the archiver said
  // what is missing, and the run's exit code counts it.
  if (result)
    h.AddToLog(AEndLine);
  else
    NoteNotWritten();
  return Value(result);
}

Value CreateQurantineArchiveFn(TQvtUserScript& h, Call& c) {
  return ArchiveStore(h, c, kStore, u"$QVT1018", u"$QVT1019", u"CreateQurantineArchive");
}

Value CreateInfectedArchiveFn(TQvtUserScript& h, Call& c) {
  return ArchiveStore(h, c, u"Infected", u"$QVT1016", u"$QVT1017", u"CreateInfectedArchive");
}

// ---- the filter list
// -------------------------------------------------------------------------------

Value ClearQuarantineFilterFn(TQvtUserScript&, Call&) {
  ClearQuarantineFilter();
  return Value();
}

// The mask with its path macros expanded, lower-cased; duplicates are kept.
Value AddQuarantineFilterFn(TQvtUserScript&, Call& c) {
  String mask = AnsiLowerCase(ExpandPathMacros(c[0].AsString()));
  AddToDebugLog(u"AddToQuarantineFilter.Add " + mask);
  AddQuarantineFilter(mask);
  return Value();
}

}  // namespace

void AddQuarantineScriptFunctions(TScriptBranchTable& t) {
  t[u"QUARANTINEFILE"] = {QuarantineFileFn};
  t[u"QUARANTINEFILEF"] = {QuarantineFileFFn};
  t[u"CLEARQUARANTINE"] = {ClearQuarantineFn};
  t[u"CLEARQUARANTINEEX"] = {ClearQuarantineExFn};
  t[u"EXECUTEAUTOQUARANTINE"] = {ExecuteAutoQuarantineFn};
  t[u"CREATEQURANTINEARCHIVE"] = {CreateQurantineArchiveFn};
  t[u"CREATEINFECTEDARCHIVE"] = {CreateInfectedArchiveFn};
  t[u"CLEARQUARANTINEFILTER"] = {ClearQuarantineFilterFn};
  t[u"ADDQUARANTINEFILTER"] = {AddQuarantineFilterFn};
}
