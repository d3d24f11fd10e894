#include "shell/uLast.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/zLogSystem.h"
#include "core/zSharedFunctions.h"
#include "core/zSysFacts.h"
#include "core/zTranslateDB.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "rtl/SysUtils.h"
#include "shell/uMain.h"
#include "shell/uSetup.h"
#include "shell/uShellPlatform.h"

extern char** environ;

namespace {

// Option names whose lines are kept once per value instead of replacing each other.
bool IsListOption(const String& upperName) {
  return upperName == u"SCAN" || upperName == u"NOSCAN" || upperName == u"SCANFILE";
}

// The start options read by the start itself (PROFILE is any argument beginning with it).
const TOptionUsage kStartOptions[] = {
    {u"RUN=Y|N", u"$QVT3140"},        {u"SCRIPT=<file>", u"$QVT3141"},
    {u"PROFILE=<file>", u"$QVT3142"}, {u"MACHINE=<folder>", u"$QVT3143"},
    {u"LANG=EN|RU", u"$QVT3144"},     {u"AG=Y|N", u"$QVT3145"},
    {u"NewDsk=Y|N", u"$QVT3146"},
};

bool IsStartOptionName(const String& AName) {
  for (const TOptionUsage& o : kStartOptions)
    if (AnsiSameText(AName, o.Form.substr(0, o.Form.find(u'=')))) return true;
  return false;
}

bool IsProfileArgument(const String& AArg) {
  return StartsStr(u"PROFILE", AnsiUpperCase(Trim(AArg)));
}

// How the program takes an argument of the command line or a line of a profile (trimmed, not
// empty): a plain name to scan, an option of its own (a start or a setup option, a profile to
// read), a parameter of the script (any other name=value, taken only with SCRIPT=), or not at all
// (a plain text beginning with "-" is taken for a mistyped option).
enum class TArgumentKind { Plain, Option, ScriptParameter, Unknown };

TArgumentKind ArgumentKind(const String& AText) {
  if (IsProfileArgument(AText)) return TArgumentKind::Option;
  const int eq = Pos(u"=", AText);
  if (eq == 0) return AText[0] == u'-' ? TArgumentKind::Unknown : TArgumentKind::Plain;
  const String name = Trim(Copy(AText, 1, eq - 1));
  if (IsStartOptionName(name) || IsSetupOptionName(name)) return TArgumentKind::Option;
  return name.empty() ? TArgumentKind::Unknown : TArgumentKind::ScriptParameter;
}

bool ArgumentTaken(TArgumentKind AKind, bool AScriptGiven) {
  return AKind != TArgumentKind::Unknown &&
         (AKind != TArgumentKind::ScriptParameter || AScriptGiven);
}

// Whether a start option takes the value: RUN, AG and NewDsk a yes or a no, LANG (with
// ALanguages: once the main window has found its databases' folder) the code of a language the
// program has texts for.
bool StartValueTaken(const String& AName, const String& AValue, bool ALanguages,
                     String& AExpected) {
  if (!AnsiSameText(AName, u"LANG"))
    return AnsiSameText(AName, u"SCRIPT") || AnsiSameText(AName, u"MACHINE") ||
           YesNoValueTaken(AValue, AExpected);
  const String code = AnsiUpperCase(Trim(AValue));
  if (!ALanguages || code.empty() || !LanguageRefused(code)) return true;
  AExpected = u"$QVT7503 " + ProgramLanguages();
  return false;
}

// An option's name=value whose value the option does not take ("MaxArcSize=abc"): true, with
// the message key of what it takes in AExpected. A language is checked with ALanguages only.
bool OptionValueRefused(const String& AText, bool ALanguages, String& AExpected) {
  const int eq = Pos(u"=", AText);
  if (eq == 0 || IsProfileArgument(AText)) return false;
  const String name = Trim(Copy(AText, 1, eq - 1)), value = Copy(AText, eq + 1);
  if (IsStartOptionName(name)) return !StartValueTaken(name, value, ALanguages, AExpected);
  return !SetupValueTaken(name, value, AExpected);
}

// A Windows path (a drive letter, a network path) names a file of the examined machine.
bool IsWindowsForm(const String& APath) {
  return (APath.size() >= 2 && APath[1] == u':') || StartsStr(u"\\\\", APath);
}

// A host path typed by the user, relative ones taken from the current folder.
std::string HostPathOf(const String& APath) {
  std::string p = UTF8Encode(APath);
  if (!p.empty() && p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  return p;
}

// What a file of the program may hold at most: scripts and profiles are small texts.
constexpr off_t kMaxProgramFile = off_t(16) << 20;

// The host path with its links resolved, else as given: profiles are told apart by it.
String CanonicalFileKey(const String& APath) {
  std::string host;
  if (IsWindowsForm(APath)) {
    platform::ResolvedPath rp;
    if (platform::ResolveHostPath(APath, rp) == 0) host = rp.host;
  } else {
    host = HostPathOf(APath);
  }
  std::string real;
  if (!host.empty() && platform::HostRealPath(host, real)) return UTF8ToString(real);
  return AnsiUpperCase(APath);
}

}  // namespace

namespace {

// The text of a program file's bytes. A byte-order mark decides; without one, zero bytes show
// UTF-16 (each character of its ASCII part has one: the high byte, second in little endian, first
// in big endian; options are ASCII names), else the text is UTF-8 when it reads as such (what this
// computer's editors write), else in the ANSI code page (what Windows' editors write). Zero bytes
// in what is no UTF-16 text (an odd length, fewer than a quarter of the characters with a zero
// high byte, a character 0, a lone surrogate) leave it unread: false.
bool DecodeProgramFile(TBytes& ABytes, TStringList& ALines) {
  const uint8_t* b = ABytes.data();
  const size_t n = ABytes.size();
  const bool bom = (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
                   (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
  size_t zeros[2] = {0, 0};
  if (!bom)
    for (size_t i = 0; i < n; ++i) zeros[i & 1] += b[i] == 0;
  TEncoding encoding;
  if (bom) {
    encoding = TEncoding::ANSI;  // the mark decides
  } else if (zeros[0] + zeros[1] == 0) {
    encoding = TextFileEncoding(b, n);
  } else {
    const bool le = zeros[1] >= zeros[0];
    if (n % 2 != 0 || zeros[le ? 1 : 0] * 4 < n / 2) return false;
    bool high = false;  // a high surrogate waits for its low one
    for (size_t i = 0; i < n; i += 2) {
      const char16_t c = le ? char16_t(b[i] | (b[i + 1] << 8)) : char16_t((b[i] << 8) | b[i + 1]);
      const bool isHigh = c >= 0xD800 && c <= 0xDBFF, isLow = c >= 0xDC00 && c <= 0xDFFF;
      if (c == 0 || (isLow && !high) || (high && !isLow)) return false;
      high = isHigh;
    }
    if (high) return false;
    encoding = le ? TEncoding::UTF16LE : TEncoding::UTF16BE;
  }
  TMemoryStream text(std::move(ABytes));
  ALines.LoadFromStream(text, encoding);
  return true;
}

// The bytes of a program file of the examined machine (a Windows path), said by AShown.
bool ReadMachineProgramFile(const String& AName, const String& AShown, TBytes& ABytes,
                            String& AProblem) {
  if (!FileExistsW(AName)) {
    AProblem = u"$QVT3103 " + AShown;
    return false;
  }
  try {
    TFileStream f(AName, fmOpenRead | fmShareDenyNone);
    const Int64 size = f.Size();
    if (size > Int64(kMaxProgramFile)) {
      AProblem = u"$QVT3104 " + AShown + u" ($QVT3114)";
      return false;
    }
    ABytes.resize(size_t(size));
    f.ReadBuffer(ABytes.data(), size);
  } catch (...) {
    AProblem = u"$QVT3104 " + AShown;
    return false;
  }
  return true;
}

// The bytes of a program file of this computer (a host path, relative ones from the current
// folder).
bool ReadHostProgramFile(const String& AName, TBytes& ABytes, String& AProblem) {
  const std::string host = HostPathOf(AName);
  // Never blocks: a FIFO or a device named here is refused, not waited for.
  const int fd =
      AName.empty() ? -1 : open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    AProblem =
        (AName.empty() || errno == ENOENT || errno == ENOTDIR ? u"$QVT3103 " : u"$QVT3104 ") +
        AName;
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    AProblem = u"$QVT3104 " + AName + u" ($QVT3113)";
  } else if (st.st_size > kMaxProgramFile) {
    ok = false;
    AProblem = u"$QVT3104 " + AName + u" ($QVT3114)";
  } else {
    ABytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < ABytes.size()) {
      const ssize_t n = read(fd, ABytes.data() + got, ABytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    ABytes.resize(got);
    if (got < size_t(st.st_size)) {
      ok = false;
      AProblem = u"$QVT3104 " + AName;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

bool ReadProgramFile(const String& AName, TStringList& ALines, String& AProblem) {
  const String name = Trim(ReplaceStr(AName, u"\"", u""));
  AProblem.clear();
  // A file of the machine is said as the log shows the machine's files (on this computer by its
  // own path).
  const bool onMachine = IsWindowsForm(name);
  const String shown = onMachine ? DisplayFileName(name) : name;
  TBytes bytes;
  if (!(onMachine ? ReadMachineProgramFile(name, shown, bytes, AProblem)
                  : ReadHostProgramFile(name, bytes, AProblem)))
    return false;
  if (!DecodeProgramFile(bytes, ALines)) {
    AProblem = u"$QVT3104 " + shown + u" ($QVT6533)";
    return false;
  }
  return true;
}

String ShortValue(const String& AValue, const String& ALengthWord) {
  constexpr size_t kShown = 100;
  if (AValue.size() <= kShown) return AValue;
  return AValue.substr(0, kShown) + u"... (" + IntToStr(Int64(AValue.size())) + u" " + ALengthWord +
         u")";
}

String TargetNotFoundMessage(const String& AName) {
  const String name = Trim(ReplaceStr(AName, u"\"", u""));
  if (!name.empty() && !IsWindowsForm(name)) {
    const std::string host = HostPathOf(name);
    struct stat st {};
    if (platform::HostPathToDrivePath(host).empty() && stat(host.c_str(), &st) == 0)
      return u"$QVT3102 " + name;
  }
  return u"$QVT3101 " + name;
}

TCommandLineCheck CheckCommandLine(const std::vector<String>& AArgs) {
  TCommandLineCheck check;
  for (const String& a : AArgs) {
    const String t = Trim(a);
    if (t == u"-h" || t == u"--help" || t == u"/?") {
      check.Action = TCommandLineAction::Help;
      return check;
    }
    if (t == u"--version") {
      check.Action = TCommandLineAction::Version;
      return check;
    }
  }
  // With a script, other name=value arguments are its parameters (GetParamByName).
  bool scriptGiven = false;
  for (const String& a : AArgs) {
    const int eq = Pos(u"=", a);
    if (eq > 0 && AnsiSameText(Trim(Copy(a, 1, eq - 1)), u"SCRIPT") &&
        !Trim(Copy(a, eq + 1)).empty())
      scriptGiven = true;
  }
  for (const String& a : AArgs) {
    const String t = Trim(a);
    if (t.empty()) continue;
    const TArgumentKind kind = ArgumentKind(t);
    if (!ArgumentTaken(kind, scriptGiven)) {
      check.Action = TCommandLineAction::UnknownOption;
      check.Argument = a;
      return check;
    }
    String expected;
    // The language is checked by the main window's start, which finds the databases' folder.
    if (kind == TArgumentKind::Option && OptionValueRefused(t, false, expected)) {
      check.Action = TCommandLineAction::UnknownOption;
      check.Argument = a;
      check.Expected = expected;
      return check;
    }
  }
  return check;
}

String ProfileLineRefusal(const String& ALine) {
  const String t = Trim(ALine);
  if (t.empty()) return String();
  const TArgumentKind kind = ArgumentKind(t);
  // A name of an option alone: its "=" and value were left out.
  if (kind == TArgumentKind::Plain && (IsStartOptionName(t) || IsSetupOptionName(t)))
    return u"$QVT6913 ($QVT6916)";
  if (kind == TArgumentKind::Unknown || kind == TArgumentKind::ScriptParameter) return u"$QVT6531";
  String expected;
  if (kind == TArgumentKind::Option && OptionValueRefused(t, true, expected))
    return u"$QVT6913 (" + expected + u")";
  return String();
}

namespace {

// Adds AText after APrefix, wrapped at blanks to 79 columns; the lines after the first are
// indented as far as the prefix reaches. Line breaks of the text start new lines.
void AddWrapped(TStrings& ALines, const String& APrefix, const String& AText) {
  constexpr size_t kWidth = 79;
  const String indent(APrefix.size(), u' ');
  String line = APrefix;
  for (const String& part : SplitString(ReplaceStr(AText, u"\r\n", u"\n"), u"\n")) {
    bool first = true;
    for (const String& word : SplitString(part, u" ")) {
      if (word.empty()) continue;
      if (!first && line.size() + 1 + word.size() > kWidth) {
        ALines.Add(line);
        line = indent;
        first = true;
      }
      line += (first ? u"" : u" ") + word;
      first = false;
    }
    ALines.Add(line);
    line = indent;
  }
}

}  // namespace

void CommandLineUsage(TStrings& ALines) {
  auto text = [&ALines](const String& AKeys) { AddWrapped(ALines, String(), TranslateStr(AKeys)); };
  // The meanings stand in a column: the option's form first, on a line of its own when long.
  auto row = [&ALines](const String& AForm, const String& AHelp, size_t AColumn) {
    String form = u"  " + AForm;
    if (form.size() + 1 >= AColumn) {
      ALines.Add(form);
      form.clear();
    }
    form.resize(AColumn, u' ');
    AddWrapped(ALines, form, TranslateStr(AHelp));
  };
  constexpr size_t kColumn = 30;
  text(u"$QVT3120");
  text(u"$QVT3121");
  ALines.Add(String());
  row(u"-h, --help, /?", u"$QVT3134", kColumn);
  row(u"--version", u"$QVT3135", kColumn);
  ALines.Add(String());
  text(u"$QVT3122");
  for (const TOptionUsage& o : kStartOptions) row(o.Form, o.Help, kColumn);
  ALines.Add(String());
  text(u"$QVT3123");
  for (const TOptionUsage& o : SetupOptionUsage()) row(o.Form, o.Help, kColumn);
  text(u"$QVT3124");
  ALines.Add(String());
  text(u"$QVT3125");
  const std::pair<int, const char16_t*> codes[] = {{0, u"$QVT3126"},
                                                   {1, u"$QVT3127"},
                                                   {2, u"$QVT3128"},
                                                   {sfCommandLine, u"$QVT3129"},
                                                   {sfNotFound, u"$QVT3130"},
                                                   {sfNoDatabases, u"$QVT3131"},
                                                   {sfInterrupted, u"$QVT3132"},
                                                   {sfNotChecked, u"$QVT3133"},
                                                   {sfScriptFailed, u"$QVT3136"}};
  for (const auto& [code, help] : codes) row(IntToStr(code), help, 6);
  String order;
  for (TShortfall s : ShortfallOrder()) AppendWithSeparator(order, IntToStr(Integer(s)), u", ");
  text(u"$QVT3137 " + order);
}

void TLast::MergeParamLine(const String& ALine) {
  int eq = Pos(u"=", ALine);
  if (eq == 0) {
    FParams.Add(Trim(ALine));
    return;
  }
  String name = Trim(Copy(ALine, 1, eq - 1));
  String value = Trim(Copy(ALine, eq + 1));
  String upper = AnsiUpperCase(name);
  if (IsListOption(upper)) {
    // Every folder or file of a profile counts: a line per value; the same value once.
    for (int i = 0; i < FParams.Count(); ++i) {
      if (SameText(FParams.Names(i), name) && SameText(Trim(FParams.ValueFromIndex(i)), value))
        return;
    }
    if (!value.empty()) FParams.Add(name + u"=" + value);
    return;
  }
  for (int i = 0; i < FParams.Count(); ++i) {
    const String& line = FParams[i];
    int e = Pos(u"=", line);
    if (e == 0) continue;
    if (!AnsiSameText(Trim(Copy(line, 1, e - 1)), name)) continue;
    if (value.empty())
      FParams.Delete(i);
    else
      FParams.Put(i, name + u"=" + value);
    return;
  }
  FParams.Add(name + u"=" + value);
}

bool TLast::LoadProfileFile(const String& APath, bool AReport) {
  if (APath.empty()) return false;
  const String key = CanonicalFileKey(APath);
  for (const String& p : FReadProfiles)
    if (p == key) return false;
  TStringList lines;
  String problem;
  if (!ReadProgramFile(APath, lines, problem)) {
    // The default profile need not be there; one that is there and cannot be read is said.
    if (AReport || !StartsStr(u"$QVT3103 ", problem)) Report(problem, false);
    if (AReport) FProfileUnread = true;
    return false;
  }
  FReadProfiles.push_back(key);
  for (int i = 0; i < lines.Count(); ++i) {
    const String t = Trim(lines[i]);
    if (const String why = ProfileLineRefusal(t); !why.empty())
      FUnknownLines.push_back(
          {APath, i + 1, t, ArgumentKind(t) == TArgumentKind::ScriptParameter, why});
    MergeParamLine(lines[i]);
  }
  return true;
}

String ProfileLineMessage(const String& AWhy, const String& AFile, int ALine, const String& AText) {
  // "$QVT6531 file, line n: text", the reason of a value after the word of the profile.
  const size_t open = AWhy.find(u" (");
  const String head = open == String::npos ? AWhy : AWhy.substr(0, open);
  const String tail = open == String::npos ? String() : AWhy.substr(open);
  return head + u" " + DisplayFileName(Trim(ReplaceStr(AFile, u"\"", u""))) + u", $QVT6532 " +
         IntToStr(ALine) + u": " + ShortValue(AText) + tail;
}

bool TLast::RefuseUnknownProfileLines() {
  const bool script = !Trim(FParams.Values(u"SCRIPT")).empty();
  for (const TUnknownLine& u : FUnknownLines) {
    if (u.ScriptParameter && script) continue;
    if (FLinks.Refused) FLinks.Refused(ProfileLineMessage(u.Why, u.File, u.Line, u.Text));
    return true;
  }
  return false;
}

void TLast::Report(const String& AMessage, bool AScanTarget) {
  if (FLinks.NotFound) FLinks.NotFound(AMessage, AScanTarget);
}

void TLast::AddScanFile(const String& APath) {
  String p = Trim(ReplaceStr(APath, u"\"", u""));
  if (p.empty() || !FLinks.ScanFileList) return;
  for (int i = 0; i < FLinks.ScanFileList->Count(); ++i)
    if (AnsiSameText((*FLinks.ScanFileList)[i], p)) return;
  FLinks.ScanFileList->Add(p);
}

bool TLast::LoadStartScript(const String& APath) {
  TStringList text;
  String problem;
  if (!ReadProgramFile(APath, text, problem)) {
    Report(problem, false);
    return false;
  }
  AddToLog(u"$QVT0185 ", 1);
  if (FLinks.ArmRunScript) FLinks.ArmRunScript(text.Text());
  return true;
}

void TLast::ProcessPlainLines() {
  for (int i = 0; i < FParams.Count();) {
    const String line = FParams[i];
    if (Pos(u"=", line) > 0) {
      ++i;
      continue;
    }
    FParams.Delete(i);
    if (Trim(line).empty()) continue;
    FPlainNames.push_back(Trim(line));
    String path = ShellPlatform::UserPathToDrivePath(line);
    if (DirExists(path)) {
      if (FLinks.CheckDirectory && !FLinks.CheckDirectory(path, 2))
        Report(TargetNotFoundMessage(line), true);
    } else if (FileExistsW(path)) {
      AddScanFile(path);
    } else {
      Report(TargetNotFoundMessage(line), true);
    }
  }
}

bool TLast::FormCreate(const std::vector<String>& AArgs, const String& ADefaultProfile) {
  FParams.Clear();
  FReadProfiles.clear();
  FPlainNames.clear();
  FUnknownLines.clear();
  FProfileUnread = false;
  LoadProfileFile(ADefaultProfile);
  for (const String& arg : AArgs) {
    if (StartsStr(u"PROFILE", AnsiUpperCase(Trim(arg)))) {
      int eq = Pos(u"=", arg);
      String name = eq > 0 ? Copy(arg, eq + 1) : arg;
      name = Trim(Copy(name, 1, 200));
      LoadProfileFile(name, true);
      continue;
    }
    MergeParamLine(arg);
  }
  // A profile line the program does not take is refused as the same argument would be: nothing
  // runs.
  if (RefuseUnknownProfileLines()) return false;
  ProcessPlainLines();
  // A profile asked for and not read: its options are missing, so what was to run does not (the
  // window shows the options that were read).
  if (FProfileUnread) {
    if (FLinks.ProcessSetup) FLinks.ProcessSetup(FParams);
    if (FLinks.Tell) FLinks.Tell(u"$QVT7504");
    return true;
  }

  if (zStrToBool(FParams.Values(u"NewDsk"), false)) {
    int k = FParams.IndexOfName(u"NewDsk");
    while (k >= 0) {
      FParams.Delete(k);
      k = FParams.IndexOfName(u"NewDsk");
    }
    // The plain names were taken here: the second run gets only the option lines.
    if (!FPlainNames.empty() && FLinks.Tell) {
      String names;
      for (const String& n : FPlainNames) AppendWithSeparator(names, n, u", ");
      FLinks.Tell(u"$QVT6534 " + names + u" ($QVT6535)");
    }
    int code = RunOnNewDesktop(FParams);
    // A name given and not scanned is a name not found for the run (4), after what the second
    // found and the shortfalls that come before it.
    if (!FPlainNames.empty() && (code == 0 || code == sfNotChecked)) code = sfNotFound;
    if (FLinks.TerminateApplication) FLinks.TerminateApplication(code);
    return false;
  }

  if (FLinks.ProcessSetup) FLinks.ProcessSetup(FParams);
  if (zStrToBool(FParams.Values(u"RUN"), false) && FLinks.ArmRunScan) FLinks.ArmRunScan();
  String script = Trim(FParams.Values(u"SCRIPT"));
  if (!script.empty()) {
    if (FLinks.ProcessMessages) FLinks.ProcessMessages();
    LoadStartScript(script);
  }
  return true;
}

int TLast::RunOnNewDesktop(const TStringList& ALines) {
  // This platform has no desktops to switch between: the desktop step is not supported, and the
  // second run starts on the same display with the remaining options, one argument each.
  std::vector<String> args;
  for (int i = 0; i < ALines.Count(); ++i) args.push_back(ALines[i]);
  // The second run reads the default profile again: its NewDsk line must not start a third.
  args.push_back(u"NewDsk=N");
  AddToDebugLog(u"NewDsk: desktops are not supported here, the second run starts on this display");
  const int code = FLinks.StartSecondRun ? FLinks.StartSecondRun(args)
                                         : RunProgramAgain(args, FLinks.ProcessMessages);
  if (code >= 0) return code;
  if (FLinks.Tell) FLinks.Tell(u"$QVT6536");
  return sfCommandLine;
}

int TLast::RunProgramAgain(const std::vector<String>& AArgs, const std::function<void()>& APump) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> owned;
  owned.emplace_back(exe);
  for (const String& a : AArgs) owned.push_back(UTF8Encode(a));
  std::vector<char*> argv;
  for (std::string& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (APump) APump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : sfInterrupted;
}

namespace {
bool gDisplayUnreachable = false;
}  // namespace

void SetDisplayUnreachable() { gDisplayUnreachable = true; }

bool IsUnattendedSession() {
  if (gDisplayUnreachable) return true;
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && std::string(qpa) == "offscreen") return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (!x || !*x) && (!w || !*w);
}

bool RunLastForm(TMain& AMain, const std::vector<String>& AArgs) {
  TLastLinks links;
  links.CheckDirectory = [&AMain](const String& name, Integer state) {
    return AMain.CheckDirectory(name, state);
  };
  links.ProcessSetup = [&AMain](const TStringList& params) { ProcessSetup(AMain, params); };
  links.ScanFileList = &AMain.ScanFileList;
  links.ArmRunScan = [&AMain] { AMain.tRunScan.Enabled = true; };
  links.ArmRunScript = [&AMain](const String& text) {
    AMain.UserScriptText = text;
    AMain.tRunScript.Enabled = true;
  };
  links.ProcessMessages = [] { ProcessAppMessages(); };
  links.TerminateApplication = [&AMain](int AExitCode) {
    AMain.SecondRunExitCode = AExitCode;
    AMain.HaltProgram(TExitWay::NewDesktop);
  };
  links.Tell = [&AMain](const String& AMessage) { AMain.TellStart(AMessage); };
  links.Refused = [&AMain](const String& AMessage) {
    AMain.NoteStartShortfall(sfCommandLine);
    TMain::TellTerminal(AMessage);
    TMain::TellTerminal(u"$QVT3106");
  };
  links.NotFound = [&AMain](const String& AMessage, bool AScanTarget) {
    AMain.NoteNotFound(AMessage, AScanTarget);
  };
  TLast last(std::move(links));
  String exe = ShellGlobals().ExeFileName;
  String profile = exe.empty() ? String() : ChangeFileExt(exe, u".prf");
  bool goOn = last.FormCreate(AArgs, profile);
  // The names that could not be used, now that the options (the spool log) are in force.
  AMain.EndStartNotes();
  // Nobody can answer the windows: the program ends once what was asked for has run (also when a
  // script asked for was not found: then at once).
  const TStringList& params = last.MergedList();
  if (IsUnattendedSession() &&
      (zStrToBool(params.Values(u"RUN"), false) || !Trim(params.Values(u"SCRIPT")).empty()))
    AMain.ExitWhenRunEnds = true;
  if (AMain.OnStateChanged) AMain.OnStateChanged();
  return goOn;
}

namespace {

void AddScanLines(const TMain& m, const TZTreeNode* node, TStrings& out) {
  if (node->StateIndex == 2) {
    out.Add(u"Scan=" + NormalizeDir(m.ZShellTreeView.GetPath(node)));
  } else if (node->StateIndex == 3) {
    for (const auto& child : node->Children)
      if (child->StateIndex > 1) AddScanLines(m, child.get(), out);
  }
}

}  // namespace

bool CreateSetupProfile(const TMain& AMain, TStrings& AParams) {
  const TMain& m = AMain;
  for (const auto& root : m.ZShellTreeView.Roots) AddScanLines(m, root.get(), AParams);
  auto b = [&AParams](const char16_t* name, bool v) {
    AParams.Add(String(name) + u"=" + zBoolToStr(v));
  };
  b(u"ScanProcess", m.cbCheckProcess.Checked);
  b(u"ScanSystem", m.cbEvSysCheck.Checked);
  b(u"ScanSystemIPU", m.cbEvSysIPU.Checked);
  b(u"CheckArchives", m.cbCheckArchives.Checked);
  AParams.Add(u"MaxArcSize=" + IntToStr(m.seMaxArcSize.Value));
  AParams.Add(u"ScanFilesMode=" + IntToStr(m.rgFileTypes.ItemIndex));
  if (m.cbIncludeFiles.Checked) AParams.Add(u"IncludeFiles=" + m.edIncludeFiles.Text);
  if (m.cbExcludeFiles.Checked) AParams.Add(u"ExcludeFiles=" + m.edExcludeFiles.Text);
  b(u"UseInfected", m.cbInfected.Checked);
  b(u"UseQuarantine", m.cbQuarantine.Checked);
  AParams.Add(u"EvLevel=" + IntToStr(m.EvLevel()));
  b(u"ExtEvCheck", m.cbExtEv.Checked);
  b(u"RootKitDetect", m.cbCheckRootKit.Checked);
  b(u"AntiRootKitSystemUser", m.cbAntiRootKitSystemUser.Checked);
  b(u"AntiRootKitSystemKernel", m.cbAntiRootKitSystemKernel.Checked);
  b(u"CheckLSP", m.cbCheckLSP.Checked);
  if (m.cbCheckLSP.Checked) b(u"AutoRepairLSP", m.cbAutoRepairLSP.Checked);
  b(u"KeyloggerSearch", m.cbKeyloggerSearch.Checked);
  b(u"SearchTrojanPorts", m.cbSearchTrojanPorts.Checked);
  b(u"AutoFixSysProblems", m.cbAutoFixSysProblems.Checked);
  b(u"ExtFileDelete", m.cbExtFileDelete.Checked);
  b(u"RepGoodFiles", m.cbRepGood.Checked);
  b(u"RepGoodCheck", m.cbRepGoodCheck.Checked);
  AParams.Add(u"ModeVirus=" + IntToStr(m.cbModeVirus.ItemIndex));
  AParams.Add(u"ModeAdvWare=" + IntToStr(m.cbModeAdvWare.ItemIndex));
  AParams.Add(u"ModeSpy=" + IntToStr(m.cbModeSpy.ItemIndex));
  AParams.Add(u"ModePornWare=" + IntToStr(m.cbModePornWare.ItemIndex));
  AParams.Add(u"ModeRiskWare=" + IntToStr(m.cbModeRiskWare.ItemIndex));
  AParams.Add(u"ModeHackTools=" + IntToStr(m.cbModeHackTools.ItemIndex));
  b(u"DelVir", m.cbDeleteVirus.Checked);
  return true;
}
