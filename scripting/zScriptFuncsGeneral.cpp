/*
 * Supplies the script functions for program control, log and text output, waits, text and number
 * conversions, and facts about the computer and the program. Each handler takes the script host
 * and the call's arguments and answers a Value, an empty one where the script gets no result.
 * Program control goes out through the host's GUI link as a named command, while conversions,
 * waits and facts are worked out here or by core helpers. AddGeneralScriptFunctions must fill the
 * table before these names can be called; it gives each name its stop test and its failure-logging
 * flag.
 */
#include "scripting/zScriptFuncsGeneral.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/zComputerInfo.h"
#include "core/zDBContainer.h"
#include "core/zEngineContext.h"
#include "core/zHash.h"
#include "core/zLogSystem.h"
#include "core/zPathMacros.h"
#include "core/zRegFacts.h"
#include "core/zRunShortfalls.h"
#include "core/zSharedFunctions.h"
#include "core/zShellSettings.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zVirFileList.h"
#include "pascal/PascalScope.h"
#include "pascal/PascalStdLib.h"
#include "platform/WinSys.h"
#include "rtl/Classes.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"
#include "scripting/zScriptFuncsRegistry.h"
#include "scripting/zScriptFuncsRootkit.h"

using pascal::Call;
using pascal::Value;

namespace {

// The number is written out again in kVersionCaption. Change both together, or GETQVTVERSION and
// GETQVTVERSIONTXT give different answers.
constexpr const char16_t* kVersion = u"5.77";
constexpr const char16_t* kVersionCaption = u"$QVT0935 5.77 $QVT1304 22.06.2023";

String Arg(Call& c, size_t i) { return c[i].AsString(); }

// The link's answer is passed back, but the handlers below drop it, so a script cannot tell
// whether the command was carried out.
bool Command(TQvtUserScript& h, const String& ACommand, const String& AParam = String()) {
  return h.CallGUILink(1, ACommand, AParam);
}

void SleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- program control and log ----

Value SetupQVT(TQvtUserScript& h, Call& c) {
  // The trimmed copy decides what the text is; the untrimmed one goes to SetupLink. Text that
  // begins with "#" never reaches the link: "# refreshexplorer" refreshes Explorer, and any other
  // word after "#" is ignored without an error.
  String s = Arg(c, 0);
  String t = Trim(s);
  if (t.empty()) return Value();
  if (t[0] == u'#') {
    // the only control word
    if (UpperCase(Trim(t.substr(1))) == u"REFRESHEXPLORER") {
      h.AddToLog(u"Execute RefreshExplorer");
      RefreshExplorer();
    }
    return Value();
  }
  // A host without a setup link ignores the setting.
  if (h.SetupLink) h.SetupLink(&h, s);
  return Value();
}

// The comma operator runs the command, drops its bool and returns an empty Value; the one-line
// commands below do the same.
Value RunScan(TQvtUserScript& h, Call&) { return Command(h, u"MAIN-START"), Value(); }
Value ExitQVT(TQvtUserScript& h, Call&) { return Command(h, u"MAIN-TERMINATE"), Value(); }
Value LockInterface(TQvtUserScript& h, Call&) { return Command(h, u"MAIN-LOCKINTERFACE"), Value(); }
Value UnLockInterface(TQvtUserScript& h, Call&) {
  return Command(h, u"MAIN-UNLOCKINTERFACE"), Value();
}
Value ClearLog(TQvtUserScript& h, Call&) { return Command(h, u"MAIN-CLEARLOG"), Value(); }

Value ActivateWatchDog(TQvtUserScript& h, Call& c) {
  int64_t interval = c[0].AsInteger();
  // Zero and negative intervals both switch the watchdog off. A positive one is sent as decimal
  // text, in the unit the script gave.
  if (interval > 0)
    Command(h, u"MAIN-SETWATCHDOG", IntToStr(interval));
  else
    Command(h, u"MAIN-DISABLEWATCHDOG");
  return Value();
}

Value SetStatusBarText(TQvtUserScript& h, Call& c) {
  return Command(h, u"MAIN-StatusBar", Arg(c, 0)), Value();
}

Value AddToLogFn(TQvtUserScript& h, Call& c) {
  h.AddToLog(Arg(c, 0));
  return Value();
}

// The script's own output files: a path of this computer ("/tmp/log.txt") is that file on every
// machine; any other name is a file of the examined machine.
Value SaveLog(TQvtUserScript& h, Call& c) {
  String name = UserFileName(Arg(c, 0));
  ForceFileFolder(name);
  Command(h, u"MAIN-SAVELOG", name);
  return Value();
}

// A list that could not be written is said as the system check says its report (the failure
// line of the function), and the run's exit code counts it.
Value SaveCSVLog(TQvtUserScript&, Call& c) {
  String name = UserFileName(Arg(c, 0));
  ForceFileFolder(name);
  // Without a file list there is nothing to write: the call ends quietly and no shortfall is
  // counted.
  if (TVirFileList* list = EngineContext().VirFileList.get()) {
    uint32_t err = 0;
    if (!list->SaveAsCSV(name, &err)) {
      // Counted before the throw, because nothing after the throw runs in this handler.
      NoteNotWritten();
      throw EFCreateError(u"Cannot write file \"" + DisplayFileName(name) + u"\" (error " +
                          IntToStr(Int64(err)) + u")");
    }
  }
  return Value();
}

// A line that could not be added is said, and counts in the run's exit code.
Value AddLineToTxtFile(TQvtUserScript&, Call& c) {
  // Macros are expanded first, so UserFileName judges the real path. A name that comes out empty
  // answers false without counting as an output that was not written.
  String name = UserFileName(ExpandPathMacros(Arg(c, 0)));
  if (name.empty()) return Value(false);
  ForceFileFolder(name);
  try {
    // Appended text carries no byte-order mark.
    const AnsiString bytes = LogTextBytes(Arg(c, 1) + u"\r\n");
    std::unique_ptr<TFileStream> f;
    try {
      // Opening for writing fails when the file does not exist yet, and the inner handler then
      // creates it. Only a failure of that second attempt reaches the outer handler and is
      // reported.
      f = std::make_unique<TFileStream>(name, fmOpenWrite | fmShareDenyWrite);
    } catch (const Exception&) {
      f = std::make_unique<TFileStream>(name, fmCreate);
    }
    // An opened stream starts at offset 0, so without this seek the new line would overwrite the
    // beginning of the file.
    f->Seek(0, TSeekOrigin::soEnd);
    // A short write, for instance on a full disk, raises nothing here, so the byte count has to be
    // compared.
    if (!bytes.empty() && f->Write(bytes.data(), Int64(bytes.size())) != Int64(bytes.size())) {
      ScriptOutputNotWritten(u"$QVT2102", name);
      return Value(false);
    }
    return Value(true);
  } catch (const Exception&) {
    ScriptOutputNotWritten(u"$QVT2102", name);
    return Value(false);
  }
}

Value TranslateStrFn(TQvtUserScript&, Call& c) { return Value(TranslateStr(Arg(c, 0))); }

// ---- waiting and conversions ----

// The waits keep the window alive and end early at a stop request (the script's own or the
// engine's: Stop, Exit, a signal), which ends the run within one round.
Value SleepFn(TQvtUserScript& h, Call& c) {
  // The script gives seconds and the loop counts milliseconds. With zero or less the loop body
  // never runs.
  int64_t ms = c[0].AsInteger() * 1000;
  if (ms > 0) AddToDebugLog(u"Sleep: " + IntToStr(c[0].AsInteger()) + u" s");
  win::DWORD start = win::GetTickCount();
  // The subtraction is done in unsigned 32 bits, so it stays right when the tick counter wraps:
  // from 0xFFFFFF00 to 0x00000100 gives 0x200, that is 512 ms. Time is measured from the start and
  // not summed up from the rounds, so slow message handling does not lengthen the wait by more
  // than the last round.
  while (int64_t(win::DWORD(win::GetTickCount() - start)) < ms) {
    ProcessAppMessages();
    h.CheckStop();
    SleepFor(200);
    ProcessAppMessages();
    h.CheckStop();
  }
  return Value();
}

Value SleepMSFn(TQvtUserScript& h, Call& c) {
  int64_t ms = c[0].AsInteger();
  if (ms < 2) return Value();
  win::DWORD start = win::GetTickCount();
  uint32_t round = 0;
  while (int64_t(win::DWORD(win::GetTickCount() - start)) < ms) {
    // Messages are pumped on every 15th round only, about every 150 ms, while the stop test runs
    // on each 10 ms round.
    if (++round % 15 == 0) ProcessAppMessages();
    h.CheckStop();
    SleepFor(10);
  }
  return Value();
}

// Kept unsigned, so the script sees no negative count once the counter passes 0x7FFFFFFF.
Value GetTickCountFn(TQvtUserScript&, Call&) { return Value(uint32_t(win::GetTickCount())); }

Value StringReplaceFn(TQvtUserScript&, Call& c) {
  String s = Arg(c, 0), from = Arg(c, 1);
  // An empty search text leaves the source unchanged, so ReplaceText is never asked to look for
  // nothing.
  if (from.empty()) return Value(s);
  return Value(ReplaceText(s, from, Arg(c, 2)));
}

Value StrToIntDefFn(TQvtUserScript&, Call& c) {
  // Only leading blanks are dropped. A blank after the digits is no digit, so "12 " gives the
  // default.
  String s = TrimLeft(Arg(c, 0));
  int64_t def = c[1].AsInteger();
  // decimal, or hexadecimal after "$", "x", "X", "0x" or "0X" (after an optional sign)
  bool neg = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == u'x' || s[i] == u'X')) {
    base = 16;
    ++i;
  }
  // Nothing left after the sign and prefix, as in "", "-" or "$", is not a number and gives the
  // default.
  if (i >= s.size()) return Value(def);
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char16_t ch = s[i];
    int d;
    if (ch >= u'0' && ch <= u'9')
      d = ch - u'0';
    else if (base == 16 && (ch | 0x20) >= u'a' && (ch | 0x20) <= u'f')
      d = (ch | 0x20) - u'a' + 10;
    else
      return Value(def);
    v = v * uint64_t(base) + uint64_t(d);
    // Tested after each digit, so v stays below 2^36 and cannot overflow however long the text is.
    // The decimal limit is 0x80000000, one above the largest positive Integer, to let
    // "-2147483648" through; the test after the loop refuses that value without the minus.
    if (v > (base == 16 ? 0xFFFFFFFFull : 0x80000000ull)) return Value(def);
  }
  if (base == 10 && !neg && v > 0x7FFFFFFFull) return Value(def);
  // Hexadecimal digits are taken as a 32-bit pattern: "$FFFFFFFF" gives -1 and "$7FFFFFFF" gives
  // 2147483647. The sign is applied afterwards, so "-$10" gives -16.
  int64_t r = base == 16 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
  return Value(neg ? -r : r);
}

// A negative Integer in its 32-bit form ('FFFFFFFF' for -1), as the standard library's IntToHex.
Value IntToHEXFn(TQvtUserScript&, Call& c) {
  // Clamped while still 64 bits wide, so the narrowing to int cannot change the value: 1000
  // becomes 64 and -5 becomes 0.
  const int64_t digits = std::clamp<int64_t>(c[1].AsInteger(), 0, 64);
  return Value(pascal::ScriptIntToHex(c[0].AsInteger(), int(digits)));
}

Value StrToFloatFn(TQvtUserScript&, Call& c) {
  String s = Trim(Arg(c, 0));
  // "," and "." both mark the decimals: the first of each becomes the separator
  size_t p = s.find(u',');
  // Only the first comma is replaced, so "1,5" is read as 1.5. Text that TryStrToFloat refuses
  // gives an empty Value and no exception.
  if (p != String::npos) s[p] = u'.';
  double d = 0;
  if (!TryStrToFloat(s, d)) return Value();
  return Value(d);
}

Value Base64EncodeFn(TQvtUserScript&, Call& c) {
  // The coding works on bytes, so the text passes through its ANSI form here and on the way back.
  // Characters that this conversion does not keep cannot be restored by decoding.
  return Value(AnsiToString(EncodeBase64(StringToAnsi(Arg(c, 0)))));
}
Value Base64DecodeFn(TQvtUserScript&, Call& c) {
  return Value(AnsiToString(DecodeBase64(StringToAnsi(Arg(c, 0)))));
}

const char16_t kHex[] = u"0123456789ABCDEF";

void PercentByte(String& out, uint8_t b) {
  out += u'%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

Value URL64EncodeFn(TQvtUserScript&, Call& c) {
  String s = Arg(c, 0), out;
  for (size_t i = 0; i < s.size();) {
    char16_t ch = s[i];
    if (ch < 128) {
      // A literal "+" is not in the kept set and becomes "%2B", because a plain "+" stands for a
      // space; "%" likewise becomes "%25".
      bool keep = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
                  (ch >= u'0' && ch <= u'9') || String(u"!$'()*-.@_").find(ch) != String::npos;
      if (keep)
        out += ch;
      else if (ch == u' ')
        out += u'+';
      else
        PercentByte(out, uint8_t(ch));
      ++i;
      continue;
    }
    // The whole run of non-ASCII characters is converted at once. Both halves of a surrogate pair
    // are above 127, so they stay together and give one valid UTF-8 sequence. For example U+00E9
    // becomes "%C3%A9".
    size_t j = i;
    while (j < s.size() && s[j] >= 128) ++j;
    for (unsigned char b : UTF8Encode(s.substr(i, j - i))) PercentByte(out, b);
    i = j;
  }
  return Value(out);
}

int HexDigit(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if ((ch | 0x20) >= u'a' && (ch | 0x20) <= u'f') return (ch | 0x20) - u'a' + 10;
  return -1;
}

Value URL64DecodeFn(TQvtUserScript&, Call& c) {
  String s = Arg(c, 0);
  // Bytes are collected first and read as UTF-8 only at the end, since one character may be spread
  // over several escapes, as in "%C3%A9".
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t ch = s[i];
    if (ch == u'%') {
      // A doubled "%%" stands for one percent sign and must be tested before the hexadecimal
      // digits, which would otherwise reject it.
      if (i + 1 < s.size() && s[i + 1] == u'%') {
        bytes += '%';
        ++i;
        continue;
      }
      // Two characters must follow the "%": "%4" at the end of the text raises, while "%41" gives
      // "A".
      if (i + 2 >= s.size()) throw Exception(u"Invalid URL encoding: " + s);
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) throw Exception(u"Invalid URL encoding: " + s);
      bytes += char(hi * 16 + lo);
      i += 2;
    } else if (ch == u'+') {
      bytes += ' ';
    } else if (ch < 128) {
      bytes += char(ch);
    } else {
      size_t j = i;
      while (j < s.size() && s[j] >= 128) ++j;
      bytes += UTF8Encode(s.substr(i, j - i));
      // Stops on the last character of the run, because the loop's own ++i steps past it.
      i = j - 1;
    }
  }
  return Value(UTF8ToString(bytes));
}

// ---- computer and program facts ----

Value GetComputerNameFn(TQvtUserScript&, Call&) {
  char16_t buf[256];
  // On entry n is the buffer size; on success Windows sets it to the length without the closing
  // null, which is the length the string needs.
  win::DWORD n = 256;
  if (!win::GetComputerNameW(buf, &n)) return Value(String());
  return Value(String(buf, n));
}

Value GetComputerCommentsFn(TQvtUserScript& h, Call&) {
  return Value(RegKeyStrParamReadOp(h, u"HKEY_LOCAL_MACHINE",
                                    u"SYSTEM\\ControlSet001\\Services\\lanmanserver\\parameters",
                                    u"srvcomment", String()));
}

Value GetComputerDomainFn(TQvtUserScript&, Call&) { return Value(GetComputerDomain()); }

Value DelCLSIDFn(TQvtUserScript& h, Call& c) {
  h.DelCLSID(Arg(c, 0));
  return Value();
}

Value DelBHOFn(TQvtUserScript& h, Call& c) {
  h.DelBHO(Arg(c, 0));
  return Value();
}

// The platform the machine reports.
Value IsNTFn(TQvtUserScript&, Call&) { return Value(IsNTPlatform()); }

Value GetComputerHashFn(TQvtUserScript&, Call&) { return Value(GetComputerHash()); }
Value GetComputerIPFn(TQvtUserScript&, Call&) { return Value(GetComputerIP()); }

Value GetQVTDirectoryFn(TQvtUserScript&, Call&) {
  return Value(NormalizeDir(ShellSettings().ProgramFolder));
}

Value GetQVTVersionFn(TQvtUserScript&, Call&) {
  String v = kVersion;
  size_t first = v.find(u'.');
  // Anything from a second dot on is cut, since a number can hold one decimal point: "5.77.1"
  // would become 5.77. The present text has one dot and passes unchanged.
  if (first != String::npos) {
    size_t second = v.find(u'.', first + 1);
    if (second != String::npos) v.erase(second);
  }
  double d = 0;
  return Value(TryStrToFloat(v, d) ? d : 0.0);
}

Value GetQVTVersionTxtFn(TQvtUserScript&, Call&) { return Value(TranslateStr(kVersionCaption)); }

// The per-machine eight-character name of the system's driver ID (index 0 raises: logged).
Value GetQVTSvcNameFn(TQvtUserScript&, Call& c) {
  return Value(AnsiToString(GetQVTSvcName(8, Integer(c[0].AsInteger()))));
}

Value GetQVTDBDateFn(TQvtUserScript&, Call& c) {
  return Value(double(GetNewestDatabaseDate(ShellSettings().DatabaseFolder, Trim(Arg(c, 0)))));
}

}  // namespace

void AddGeneralScriptFunctions(TScriptBranchTable& t) {
  // The general callback: pending messages first, then the stop test; failures are logged.
  auto general = [&t](const char16_t* name, TScriptHandler fn) {
    // Assignment replaces an entry already in the table, so a name entered twice keeps the later
    // handler.
    t[name] = {fn, TStopTest::PumpThenTest, true};
  };
  general(u"STRINGREPLACE", StringReplaceFn);
  general(u"STRTOINTDEF", StrToIntDefFn);
  general(u"INTTOHEX", IntToHEXFn);
  general(u"GETTICKCOUNT", GetTickCountFn);
  general(u"TRANSLATESTR", TranslateStrFn);
  general(u"ADDTOLOG", AddToLogFn);
  general(u"SAVELOG", SaveLog);
  general(u"CLEARLOG", ClearLog);
  general(u"SAVECSVLOG", SaveCSVLog);
  general(u"ADDLINETOTXTFILE", AddLineToTxtFile);
  general(u"SETSTATUSBARTEXT", SetStatusBarText);
  general(u"SETUPQVT", SetupQVT);
  general(u"RUNSCAN", RunScan);
  general(u"EXITQVT", ExitQVT);
  general(u"ACTIVATEWATCHDOG", ActivateWatchDog);
  general(u"LOCKINTERFACE", LockInterface);
  general(u"UNLOCKINTERFACE", UnLockInterface);
  // Declared outside this unit but entered here, so it gets the same message pumping, stop test
  // and failure logging as the rest of the group.
  general(u"SEARCHROOTKIT", SearchRootkitFn);
  general(u"GETQVTDIRECTORY", GetQVTDirectoryFn);
  general(u"GETQVTVERSION", GetQVTVersionFn);
  general(u"GETQVTVERSIONTXT", GetQVTVersionTxtFn);
  general(u"GETQVTDBDATE", GetQVTDBDateFn);
  general(u"GETQVTSVCNAME", GetQVTSvcNameFn);
  general(u"GETCOMPUTERNAME", GetComputerNameFn);
  general(u"GETCOMPUTERCOMMENTS", GetComputerCommentsFn);
  general(u"GETCOMPUTERDOMAIN", GetComputerDomainFn);
  general(u"ISNT", IsNTFn);
  general(u"GETCOMPUTERHASH", GetComputerHashFn);
  general(u"GETCOMPUTERIP", GetComputerIPFn);
  // the class and browser-helper clean-up is served by the general callback too
  general(u"DELCLSID", DelCLSIDFn);
  general(u"DELBHO", DelBHOFn);
  // Waiting: no stop test; failures are logged like the general ones.
  t[u"SLEEP"] = {SleepFn, TStopTest::None, true};
  // Both waits call CheckStop in each round themselves, so a stop still ends a running wait.
  // Removing those calls would leave it deaf to stops until its time is up.
  t[u"SLEEPMS"] = {SleepMSFn, TStopTest::None, true};
  // StrToFloat: the stop test without pumping.
  t[u"STRTOFLOAT"] = {StrToFloatFn, TStopTest::Test, false};
  // Base64 and URL coding: no stop test.
  t[u"BASE64ENCODE"] = {Base64EncodeFn, TStopTest::None, false};
  t[u"BASE64DECODE"] = {Base64DecodeFn, TStopTest::None, false};
  t[u"URL64ENCODE"] = {URL64EncodeFn, TStopTest::None, false};
  // Raises on a malformed escape; with the flag false, that failure does not get the logging the
  // general entries ask for.
  t[u"URL64DECODE"] = {URL64DecodeFn, TStopTest::None, false};
}
