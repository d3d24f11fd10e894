/*
 * Answers script questions about the session, the command line and the system, and edits INI files
 * and the HOSTS file. Most functions are thin calls into shared helpers; those that need the
 * running script's host reach it through the first parameter. INI and HOSTS functions open the
 * file afresh on each call, keep nothing between calls, and turn exceptions into an empty text or
 * false. Functions that depend on an optional host link return an empty result when it is not set.
 */
#include "scripting/zScriptFuncsEnvironment.h"

#include <vector>

#include "core/zNetAPI.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zRegFacts.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "pascal/PascalScope.h"
#include "platform/WinFile.h"
#include "platform/WinMessage.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "scripting/zQvtUserScript.h"

using pascal::Call;
using pascal::Value;

namespace {

String Arg(Call& c, size_t i) { return c[i].AsString(); }

// Starts with "#", so a later clearing keeps this line as a comment.
const char16_t kHostsComment[] = u"# Hosts file, cleared by QVT";
// Has no "#", so clearing removes an old copy before adding this one, and repeated calls leave a
// single entry.
const char16_t kHostsLoopback[] = u"127.0.0.1       localhost";

// ---- state and environment ----

Value GetTempDirectoryPathFn(TQvtUserScript&, Call&) {
  // A temp folder from the shell settings takes precedence; the system's own is used when that
  // setting is empty.
  const String& temp = ShellSettings().TempFolder;
  return Value(NormalizeDir(temp.empty() ? GetTempDir() : temp));
}

Value GetScanPathFn(TQvtUserScript& h, Call&) { return Value(h.CreateScanPathStr()); }

// A count asked through the GUI link; no value without a link.
Value AskCount(TQvtUserScript& h, const char16_t* AQuery) {
  Variant res;
  if (!h.CallGUILink(0, AQuery, String(), res)) return Value();
  // An empty answer gives the script no value rather than 0, so it is not mistaken for a real
  // count.
  if (VarIsNullOrEmpty(res)) return Value();
  return Value(int64_t(res.AsInt64()));
}

Value GetSuspCountFn(TQvtUserScript& h, Call&) { return AskCount(h, u"MAIN-PodVirCount"); }
Value GetDetectedCountFn(TQvtUserScript& h, Call&) { return AskCount(h, u"MAIN-VirCount"); }

// Gives an empty text both for a variable that does not exist and for one that is empty.
Value GetEnvironmentVariableFn(TQvtUserScript&, Call& c) {
  String name = Arg(c, 0);
  std::vector<char16_t> buf(1024);
  // A buffer that is too small makes the call return the needed size including the closing null. A
  // value of 1500 characters returns 1501, the buffer grows to 1502, and the next round returns
  // 1500 and succeeds. The rounds are limited because the value may grow again between two calls;
  // after four the result is empty.
  for (int round = 0; round < 4; ++round) {
    win::DWORD n = win::GetEnvironmentVariableW(name.c_str(), buf.data(), win::DWORD(buf.size()));
    if (n == 0) return Value(String());
    if (n < buf.size()) return Value(String(buf.data(), n));
    buf.resize(n + 1);
  }
  return Value(String());
}

Value IsWow64Fn(TQvtUserScript&, Call&) { return Value(IsWow64()); }
Value IsAdminFn(TQvtUserScript&, Call&) { return Value(IsAdmin()); }
Value IsElevatedFn(TQvtUserScript&, Call&) { return Value(IsElevated()); }
Value IsTermSessionFn(TQvtUserScript&, Call&) { return Value(IsTermSession()); }
// Reads the code stored in the run, not the thread's current last error, which later system calls
// may overwrite.
Value GetLastErrorFn(TQvtUserScript& h, Call&) { return Value(uint32_t(h.Run().GetLastErrorRes)); }

Value GetSystemBootModeFn(TQvtUserScript&, Call&) {
  return Value(win::GetSystemMetrics(win::SM_CLEANBOOT));
}

// The system's text for the code without its closing blanks, line break and full stop; empty for
// 0 and for a code without a text.
Value SysErrorMessageFn(TQvtUserScript&, Call& c) {
  // The cast lets a script pass a code as a negative number: -2147024891 becomes 0x80070005.
  const auto code = uint32_t(c[0].AsInteger());
  if (code == 0) return Value(String());
  char16_t buf[1024];
  // No arguments are supplied, so inserts such as %1 must be ignored and stay in the text. On
  // failure the length is 0, the trimming loop does not run and the result is empty.
  win::DWORD n =
      win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS |
                              win::FORMAT_MESSAGE_ARGUMENT_ARRAY,
                          nullptr, code, 0, buf, 1024, nullptr);
  while (n > 0 && (buf[n - 1] <= u' ' || buf[n - 1] == u'.')) --n;
  return Value(String(buf, n));
}

// ---- the program's command line ----

const std::vector<String>& Arguments() { return ShellSettings().Arguments; }

Value GetParamCountFn(TQvtUserScript&, Call&) { return Value(Integer(Arguments().size())); }

// Index 0 is the program file and arguments count from 1, so the list is read at id - 1. With
// three arguments 1 to 3 are valid; 4 or a negative index gives an empty text.
Value GetParamStrFn(TQvtUserScript&, Call& c) {
  const int64_t id = c[0].AsInteger();
  if (id == 0) return Value(ShellSettings().ProgramFile);
  if (id < 0 || id > int64_t(Arguments().size())) return Value(String());
  return Value(Arguments()[size_t(id - 1)]);
}

// The text after the first "=" of the first argument whose name (trimmed, any case) is AName.
Value GetParamByNameFn(TQvtUserScript&, Call& c) {
  const String name = UpperCase(Trim(Arg(c, 0)));
  // Without this test a blank name would match an argument that starts with "=".
  if (name.empty()) return Value(String());
  for (const String& a : Arguments()) {
    const size_t eq = a.find(u'=');
    // Only the name is trimmed. The argument "Mode = a=b" matches "mode" and returns " a=b", with
    // its leading blank and the second "=" intact.
    if (eq != String::npos && UpperCase(Trim(a.substr(0, eq))) == name)
      return Value(a.substr(eq + 1));
  }
  return Value(String());
}

// ---- the Internet cache ----

Value GetIECacheItemsCountFn(TQvtUserScript&, Call&) { return Value(GetIECacheItemsCount()); }
Value ClearIECacheFn(TQvtUserScript&, Call&) { return Value(ClearIECache()); }

// ---- INI files ----

// A name without a folder names a file of the Windows folder, as the private-profile functions
// read it.
String IniName(const String& AFileName) {
  // A drive colon or a forward slash also counts as a folder, so "C:a.ini" is used unchanged,
  // while "my.ini" is placed in the Windows folder.
  if (AFileName.find_first_of(u"\\/:") != String::npos) return AFileName;
  return GetWindowsDir() + AFileName;
}

// The fourth argument is the default for a missing entry; an exception gives an empty text instead
// of that default.
Value INIStrParamReadFn(TQvtUserScript&, Call& c) {
  try {
    TIniFile ini(IniName(Arg(c, 0)));
    return Value(ini.ReadString(Arg(c, 1), Arg(c, 2), Arg(c, 3)));
  } catch (const Exception&) {
    return Value(String());
  }
}

Value INIStrParamWriteFn(TQvtUserScript&, Call& c) {
  try {
    TIniFile ini(IniName(Arg(c, 0)));
    ini.WriteString(Arg(c, 1), Arg(c, 2), Arg(c, 3));
    // Called inside the try block, so that an exception while saving turns the result into false.
    ini.UpdateFile();
    return Value(true);
  } catch (const Exception&) {
    return Value(false);
  }
}

Value INISectionExistsFn(TQvtUserScript&, Call& c) {
  try {
    TIniFile ini(IniName(Arg(c, 0)));
    return Value(ini.SectionExists(Arg(c, 1)));
  } catch (const Exception&) {
    return Value(false);
  }
}

// Returns true if the section is absent afterwards, which includes a section that was never there.
Value INIEraseSectionFn(TQvtUserScript&, Call& c) {
  try {
    String name = IniName(Arg(c, 0));
    {
      TIniFile ini(name);
      ini.EraseSection(Arg(c, 1));
      ini.UpdateFile();
    }
    // A second object is opened after the first is destroyed, so the answer comes from the saved
    // file and not from the first object's memory.
    TIniFile check(name);
    return Value(!check.SectionExists(Arg(c, 1)));
  } catch (const Exception&) {
    return Value(false);
  }
}

Value INIEraseParamFn(TQvtUserScript&, Call& c) {
  try {
    String name = IniName(Arg(c, 0));
    {
      TIniFile ini(name);
      ini.DeleteKey(Arg(c, 1), Arg(c, 2));
      ini.UpdateFile();
    }
    // Read anew as in the section erase: the result tells whether the saved file still holds the
    // entry.
    TIniFile check(name);
    return Value(!check.ValueExists(Arg(c, 1), Arg(c, 2)));
  } catch (const Exception&) {
    return Value(false);
  }
}

// ---- HOSTS file ----

Value GetHostsFileNameFn(TQvtUserScript&, Call&) { return Value(GetHostsFileName()); }

// Reduces the HOSTS file to its comment lines plus the loopback entry, or creates it with a
// comment and that entry if its attributes cannot be read.
Value ClearHostsFileFn(TQvtUserScript&, Call&) {
  String name = GetHostsFileName();
  if (name.empty()) return Value(false);
  try {
    TStringList lines;
    if (win::GetFileAttributesW(name.c_str()) == win::INVALID_FILE_ATTRIBUTES) {
      lines.Add(kHostsComment);
      lines.Add(kHostsLoopback);
      lines.SaveToFile(name, TEncoding::ANSI);
      return Value(true);
    }
    // A read-only file could not be overwritten, so its attributes are cleared before the new
    // content is saved.
    ClearFileAttributes(name);
    lines.LoadFromFile(name);
    // Runs from the end, so deleting a line does not shift the ones still to be checked. Blank
    // lines go as well; a comment may be indented, since the test uses the trimmed text.
    for (int i = lines.Count() - 1; i >= 0; --i) {
      String t = Trim(lines[i]);
      if (t.empty() || t[0] != u'#') lines.Delete(i);
    }
    // Added after the loop, which would otherwise delete it for lacking a "#".
    lines.Add(kHostsLoopback);
    lines.SaveToFile(name);
    return Value(true);
  } catch (const Exception&) {
    return Value(false);
  }
}

// ---- event log ----

Value GetEventLogInfoFn(TQvtUserScript&, Call& c) {
  Integer count = 0;
  TDateTime oldest = 0, newest = 0;
  bool ok = GetEventLogInfo(Arg(c, 0), count, oldest, newest);
  // The count and the two dates go back through the script's own arguments. They are written even
  // when the query fails, so a script has to check the result before using them.
  c[1] = Value(uint32_t(count));
  c[2] = Value(double(oldest));
  c[3] = Value(double(newest));
  return Value(ok);
}

// ---- host links ----

Value GetInternalEnvFn(TQvtUserScript& h, Call& c) {
  if (!h.OnGetInternalEnv) return Value(String());
  return Value(h.OnGetInternalEnv(Arg(c, 0)));
}

Value SetScriptVariableFn(TQvtUserScript& h, Call& c) {
  // The second and third arguments are stored as one text joined by a semicolon: " int " and "5"
  // become "int;5". Only the second is trimmed, and the third may itself contain semicolons, so
  // the first semicolon is the one that separates them if the second has none.
  h.ScriptVariables().SetValues(Arg(c, 0), Trim(Arg(c, 1)) + u";" + Arg(c, 2));
  return Value();
}

}  // namespace

void AddEnvironmentScriptFunctions(TScriptBranchTable& t) {
  t[u"GETTEMPDIRECTORYPATH"] = {GetTempDirectoryPathFn};
  t[u"GETSCANPATH"] = {GetScanPathFn};
  t[u"GETSUSPCOUNT"] = {GetSuspCountFn};
  t[u"GETDETECTEDCOUNT"] = {GetDetectedCountFn};
  t[u"GETENVIRONMENTVARIABLE"] = {GetEnvironmentVariableFn};
  t[u"ISWOW64"] = {IsWow64Fn};
  t[u"ISADMIN"] = {IsAdminFn};
  t[u"ISELEVATED"] = {IsElevatedFn};
  t[u"ISTERMSESSION"] = {IsTermSessionFn};
  t[u"GETLASTERROR"] = {GetLastErrorFn};
  t[u"GETSYSTEMBOOTMODE"] = {GetSystemBootModeFn};
  t[u"SYSERRORMESSAGE"] = {SysErrorMessageFn};
  t[u"GETPARAMCOUNT"] = {GetParamCountFn};
  t[u"GETPARAMSTR"] = {GetParamStrFn};
  t[u"GETPARAMBYNAME"] = {GetParamByNameFn};
  t[u"GETIECACHEITEMSCOUNT"] = {GetIECacheItemsCountFn};
  t[u"CLEARIECACHE"] = {ClearIECacheFn};
  t[u"INISTRPARAMREAD"] = {INIStrParamReadFn};
  t[u"INISTRPARAMWRITE"] = {INIStrParamWriteFn};
  t[u"INISECTIONEXISTS"] = {INISectionExistsFn};
  t[u"INIERASESECTION"] = {INIEraseSectionFn};
  t[u"INIERASEPARAM"] = {INIEraseParamFn};
  t[u"GETHOSTSFILENAME"] = {GetHostsFileNameFn};
  t[u"CLEARHOSTSFILE"] = {ClearHostsFileFn};
  t[u"GETEVENTLOGINFO"] = {GetEventLogInfoFn};
  t[u"GETINTERNALENV"] = {GetInternalEnvFn};
  t[u"SETSCRIPTVARIABLE"] = {SetScriptVariableFn};
}
