// The command line and the profiles: merging, profiles read once, the "Scan=" lines of a profile,
// plain folder and file arguments, "NewDsk", "RUN" and "SCRIPT".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/PathMap.h"
#include "shell/uLast.h"
#include "shell/uShellPlatform.h"
#include "support/SimMachine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

String W(const std::string& hostPath) { return platform::HostPathToDrivePath(hostPath); }

struct Recorder {
  std::vector<std::pair<String, Integer>> checked;
  TStringList files;
  std::vector<String> applied;
  bool runArmed = false;
  String script;
  std::vector<String> secondRun;
  bool secondRunStarted = false;
  int secondRunCode = 0;  // what the second run answers
  bool terminated = false;
  int exitCode = -1;  // what this run ends with
  std::vector<String> told;
  std::vector<String> refused;

  TLastLinks Links() {
    TLastLinks l;
    l.CheckDirectory = [this](const String& n, Integer s) {
      checked.push_back({n, s});
      return true;
    };
    l.ProcessSetup = [this](const TStringList& p) {
      for (int i = 0; i < p.Count(); ++i) applied.push_back(p[i]);
    };
    l.ScanFileList = &files;
    l.ArmRunScan = [this] { runArmed = true; };
    l.ArmRunScript = [this](const String& t) { script = t; };
    l.StartSecondRun = [this](const std::vector<String>& a) {
      secondRun = a;
      secondRunStarted = true;
      return secondRunCode;
    };
    l.TerminateApplication = [this](int code) {
      terminated = true;
      exitCode = code;
    };
    l.Tell = [this](const String& m) { told.push_back(m); };
    l.Refused = [this](const String& m) { refused.push_back(m); };
    return l;
  }
};

std::vector<String> Lines(const TStringList& l) {
  std::vector<String> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

TEST(Last, MergingReplacesByNameInPlaceAndKeepsEveryScanLine) {
  Recorder rec;
  TLast last(rec.Links());
  last.MergeParamLine(u"ScanProcess=Y");
  last.MergeParamLine(u"Scan=C:\\a");
  last.MergeParamLine(u" EvLevel = 2 ");
  last.MergeParamLine(u"scan=D:\\b");
  last.MergeParamLine(u"SCAN=C:\\a");  // the same folder once
  last.MergeParamLine(u"scanprocess=N");
  last.MergeParamLine(u"EvLevel=");  // an empty value removes the option
  last.MergeParamLine(u"plain arg");
  last.MergeParamLine(u"plain arg");  // plain lines are all kept
  EXPECT_EQ(Lines(last.MergedList()),
            (std::vector<String>{u"scanprocess=N", u"Scan=C:\\a", u"scan=D:\\b", u"plain arg",
                                 u"plain arg"}));
}

TEST(Last, ProfilesAreReadOnceAndArgumentsOverrideThem) {
  testsupport::TempDir tmp;
  fs::path def = fs::path(tmp.path()) / "qvt.prf";
  std::ofstream(def) << "ScanProcess=Y\r\nScan=C:\\one\r\nScan=C:\\two\r\n";
  fs::path extra = fs::path(tmp.path()) / "extra.prf";
  std::ofstream(extra) << "ExtEvCheck=Y\r\n";
  Recorder rec;
  TLast last(rec.Links());
  ASSERT_TRUE(
      last.FormCreate({u"ScanProcess=N", u"PROFILE=" + UTF8ToString(extra.string()),
                       u"profile = " + UTF8ToString(extra.string()), u"PROFILE=" + W(def.string())},
                      W(def.string())));
  EXPECT_EQ(last.ReadProfiles().size(), 2u);
  EXPECT_EQ(rec.applied, (std::vector<String>{u"ScanProcess=N", u"Scan=C:\\one", u"Scan=C:\\two",
                                              u"ExtEvCheck=Y"}));
  EXPECT_FALSE(rec.runArmed);
}

TEST(Last, PlainArgumentsMarkFoldersAndJoinFilesTheRestIsDropped) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "my folder";
  fs::create_directories(dir);
  fs::path file = fs::path(tmp.path()) / "a file.exe";
  std::ofstream(file) << "x";
  Recorder rec;
  TLast last(rec.Links());
  ASSERT_TRUE(
      last.FormCreate({UTF8ToString(dir.string()), u"\"" + UTF8ToString(file.string()) + u"\"",
                       W(file.string()), u"/no/such/thing", u"RUN=Y"},
                      u""));
  ASSERT_EQ(rec.checked.size(), 1u);
  EXPECT_TRUE(SameText(rec.checked[0].first, W(dir.string())));
  EXPECT_EQ(rec.checked[0].second, 2);
  ASSERT_EQ(rec.files.Count(), 1);
  EXPECT_TRUE(SameText(rec.files[0], W(file.string())));
  EXPECT_EQ(rec.applied, (std::vector<String>{u"RUN=Y"}));
  EXPECT_TRUE(rec.runArmed);
}

TEST(Last, UserPathsOfEveryFormBecomeDrivePaths) {
  // The one rule of the plain arguments, the scan-zone tree and the folder options: Windows forms
  // stay, paths of this computer (absolute or from the current folder) become drive paths.
  const std::string cwd = fs::current_path().string();
  const struct {
    String given, want;
  } cases[] = {
      {u" \"C:\\Data\\x\" ", u"C:\\Data\\x"},
      {u"\\Windows\\System32", u"\\Windows\\System32"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"/tmp/a b", W("/tmp/a b")},
      {u"\"docs/a.txt\"", W(cwd + "/docs/a.txt")},
      {u"  ", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellPlatform::UserPathToDrivePath(c.given), c.want) << UTF8Encode(c.given);
}

// The second run gets the options, one argument each, and "NewDsk=N" (a default profile's NewDsk
// line starts no third); the plain names it does not get are said; this run ends with the
// second's exit code, or with 3 when it could not be started.
TEST(Last, NewDesktopRunPassesEveryOptionAsOneArgumentAndEnds) {
  testsupport::TempDir tmp;
  const String dir = UTF8ToString(tmp.path());
  {
    Recorder rec;
    rec.secondRunCode = 1;
    TLast last(rec.Links());
    EXPECT_FALSE(last.FormCreate(
        {u"NewDsk=Y", u"RUN=Y", u"SpoolLog=C:\\my logs\\scan log.txt", dir, u"/no/such"}, u""));
    ASSERT_TRUE(rec.secondRunStarted);
    EXPECT_EQ(rec.secondRun,
              (std::vector<String>{u"RUN=Y", u"SpoolLog=C:\\my logs\\scan log.txt", u"NewDsk=N"}));
    EXPECT_TRUE(rec.terminated);
    EXPECT_EQ(rec.exitCode, 1);
    EXPECT_EQ(rec.told, (std::vector<String>{u"$QVT6534 " + dir + u", /no/such ($QVT6535)"}));
    EXPECT_TRUE(rec.applied.empty());  // nothing is applied and no scan runs in the first process
    EXPECT_FALSE(rec.runArmed);
  }
  Recorder rec;
  rec.secondRunCode = -1;
  TLast last(rec.Links());
  EXPECT_FALSE(last.FormCreate({u"NewDsk=Y", u"Scan=" + dir}, u""));
  EXPECT_EQ(rec.secondRun, (std::vector<String>{u"Scan=" + dir, u"NewDsk=N"}));
  EXPECT_EQ(rec.exitCode, 3);
  EXPECT_EQ(rec.told, (std::vector<String>{u"$QVT6536"}));
}

TEST(Last, ScriptArgumentLoadsAnExistingFileOnly) {
  testsupport::TempDir tmp;
  fs::path script = fs::path(tmp.path()) / "start.pas";
  std::ofstream(script) << "begin\r\nend.\r\n";
  {
    Recorder rec;
    TLast last(rec.Links());
    last.FormCreate({u"SCRIPT=" + UTF8ToString((fs::path(tmp.path()) / "missing.pas").string())},
                    u"");
    EXPECT_TRUE(rec.script.empty());
  }
  Recorder rec;
  TLast last(rec.Links());
  last.FormCreate({u"SCRIPT=" + UTF8ToString(script.string())}, u"");
  EXPECT_NE(rec.script.find(u"begin"), String::npos);
}

TEST(Last, CommandLineCheckFindsHelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<String> args;
    TCommandLineAction action;
    const char16_t* argument;
  } cases[] = {
      {{u"RUN=Y", u"scanprocess=n", u" EvLevel = 2 ", u"/some/folder", u"C:\\x"},
       TCommandLineAction::Run,
       u""},
      {{u"PROFILE", u"profile=a.prf", u"ProfileX=b", u"MACHINE=/m", u"lang=ru", u"Scan=C:\\",
        u"SCANFILE=a", u"NOSCAN=b", u"NewDsk=Y", u"SCRIPT=s", u"AG=1"},
       TCommandLineAction::Run,
       u""},
      {{u"RUN=Y", u"--help", u"--version"}, TCommandLineAction::Help, u""},
      {{u"/?"}, TCommandLineAction::Help, u""},
      {{u"Bogus=1", u"--version"}, TCommandLineAction::Version, u""},
      {{u"RUN=Y", u"ScanProces=N", u"Other=1"}, TCommandLineAction::UnknownOption, u"ScanProces=N"},
      // A script's own parameters.
      {{u"CheckTag=e2e", u"script = check.pas"}, TCommandLineAction::Run, u""},
      {{u"CheckTag=e2e", u"SCRIPT="}, TCommandLineAction::UnknownOption, u"CheckTag=e2e"},
      {{u"SCRIPT=check.pas", u"-x"}, TCommandLineAction::UnknownOption, u"-x"},
      {{u"-x"}, TCommandLineAction::UnknownOption, u"-x"},
      {{u"=value"}, TCommandLineAction::UnknownOption, u"=value"},
  };
  for (const Case& c : cases) {
    const TCommandLineCheck check = CheckCommandLine(c.args);
    EXPECT_EQ(check.Action, c.action) << UTF8Encode(c.args[0]);
    EXPECT_EQ(check.Argument, c.argument) << UTF8Encode(c.args[0]);
  }
}

// Scripts and profiles are files of this computer, read without ever blocking; a Windows path
// is a file of the examined machine.
TEST(Last, ProgramFilesAreReadFromThisComputer) {
  testsupport::TempDir tmp;
  std::ofstream(fs::path(tmp.path()) / "a.pas") << "begin\r\nend.\r\n";
  ASSERT_EQ(mkfifo((fs::path(tmp.path()) / "pipe").c_str(), 0600), 0);
  const String dir = UTF8ToString(tmp.path());
  struct Case {
    String name;
    bool ok;
    const char16_t* problem;  // the start of the message
  } cases[] = {
      {dir + u"/a.pas", true, u""},
      {u"\"" + dir + u"/a.pas\"", true, u""},
      {W(tmp / "a.pas"), true, u""},  // through the machine
      {dir + u"/missing.pas", false, u"$QVT3103 "},
      {W(tmp / "missing.pas"), false, u"$QVT3103 "},
      {dir + u"/pipe", false, u"$QVT3104 "},
      {dir, false, u"$QVT3104 "},
      {u"", false, u"$QVT3103 "},
  };
  for (const Case& c : cases) {
    TStringList lines;
    String problem;
    EXPECT_EQ(ReadProgramFile(c.name, lines, problem), c.ok) << UTF8Encode(c.name);
    EXPECT_EQ(problem.substr(0, std::char_traits<char16_t>::length(c.problem)), c.problem)
        << UTF8Encode(c.name);
    if (c.ok) {
      EXPECT_EQ(lines[0], u"begin");
    }
  }
  // A relative name is taken from the current folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  TStringList lines;
  String problem;
  EXPECT_TRUE(ReadProgramFile(u"a.pas", lines, problem));
  EXPECT_EQ(chdir(cwd), 0);
}

// What cannot be used is said, each once; the default profile is looked for silently. A named
// profile that is not there leaves the options applied, but nothing runs: the script is not
// loaded (nor looked for).
TEST(Last, NamesThatCannotBeUsedAreReported) {
  testsupport::TempDir tmp;
  const String dir = UTF8ToString(tmp.path());
  std::ofstream(fs::path(tmp.path()) / "p.prf") << "ScanProcess=N\r\n";
  Recorder rec;
  std::vector<std::pair<String, bool>> said;
  TLastLinks links = rec.Links();
  links.NotFound = [&said](const String& m, bool target) { said.push_back({m, target}); };
  TLast last(std::move(links));
  ASSERT_TRUE(last.FormCreate(
      {dir + u"/no-folder", u"PROFILE=" + dir + u"/none.prf", u"PROFILE=" + dir + u"/p.prf",
       u"PROFILE=" + dir + u"/p.prf", u"SCRIPT=" + dir + u"/none.pas", u"  "},
      dir + u"/qvt.prf"));
  EXPECT_EQ(said,
            (std::vector<std::pair<String, bool>>{{u"$QVT3103 " + dir + u"/none.prf", false},
                                                  {u"$QVT3101 " + dir + u"/no-folder", true}}));
  EXPECT_EQ(rec.applied, (std::vector<String>{u"ScanProcess=N", u"SCRIPT=" + dir + u"/none.pas"}));
}

// A profile line that is no option of the program is refused as the command line refuses it,
// named by its file and line, and nothing is applied; with a script, a name=value line is one of
// its parameters. The default profile is held to the same rules.
TEST(Last, ProfileLinesThatAreNoOptionAreRefused) {
  testsupport::TempDir tmp;
  const String dir = UTF8ToString(tmp.path());
  auto profile = [&](const char* name, const std::string& text) {
    std::ofstream(fs::path(tmp.path()) / name, std::ios::binary) << text;
    return dir + u"/" + UTF8ToString(name);
  };
  const String good = profile("good.prf", "Scan=C:\\\r\nScanProcess=N\r\n\r\nPROFILE=x.prf\r\n");
  const String bogus = profile("bogus.prf", "ScanProcess=N\r\n  \r\nBogus=1\r\nOther=2\r\n");
  const String dash = profile("dash.prf", "-x\r\n");
  struct Case {
    std::vector<String> args;
    String defaultProfile;
    String refused;  // empty: the start goes on
  } cases[] = {
      {{u"PROFILE=" + good}, u"", u""},
      {{u"PROFILE=" + bogus}, u"", u"$QVT6531 " + bogus + u", $QVT6532 3: Bogus=1"},
      {{u"RUN=Y"}, bogus, u"$QVT6531 " + bogus + u", $QVT6532 3: Bogus=1"},
      {{u"PROFILE=" + bogus, u"SCRIPT=" + dir + u"/none.pas"}, u"", u""},
      {{u"PROFILE=" + dash, u"SCRIPT=" + dir + u"/none.pas"},
       u"",
       u"$QVT6531 " + dash + u", $QVT6532 1: -x"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    TLast last(rec.Links());
    EXPECT_EQ(last.FormCreate(c.args, c.defaultProfile), c.refused.empty())
        << UTF8Encode(c.args[0]);
    EXPECT_EQ(rec.refused,
              c.refused.empty() ? std::vector<String>{} : std::vector<String>{c.refused})
        << UTF8Encode(c.args[0]);
    if (!c.refused.empty()) {
      EXPECT_TRUE(rec.applied.empty()) << UTF8Encode(c.args[0]);
    }
  }
}

// Profiles and scripts without a byte-order mark: UTF-16 of either order is known by its zero
// bytes; zero bytes that are no UTF-16 text leave the file unread with the reason, never empty.
TEST(Last, ProgramFilesWithoutAMarkAreReadByTheirZeroBytes) {
  testsupport::TempDir tmp;
  auto utf16 = [](const std::u16string& text, bool le) {
    std::string out;
    for (char16_t c : text) {
      const char lo = char(c & 0xFF), hi = char(c >> 8);
      out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  const std::u16string text = u"ScanProcess=N\r\nScan=C:\\Данные\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool read;
  } cases[] = {
      {"UTF-16 LE", utf16(text, true), true},
      {"UTF-16 BE", utf16(text, false), true},
      {"UTF-8", UTF8Encode(text), true},
      {"a stray zero byte", std::string("ScanProcess=N\0\r\n", 16), false},
      {"UTF-16 cut short", utf16(text, true).substr(1), false},
      {"a lone surrogate", utf16(u"Scan=C:\\\xD800x", true), false},
  };
  for (const Case& c : cases) {
    const fs::path file = fs::path(tmp.path()) / "p.prf";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    TStringList lines;
    String problem;
    EXPECT_EQ(ReadProgramFile(UTF8ToString(file.string()), lines, problem), c.read) << c.what;
    if (c.read) {
      ASSERT_EQ(lines.Count(), 2) << c.what;
      EXPECT_EQ(lines[1], u"Scan=C:\\Данные") << c.what;
    } else {
      EXPECT_EQ(problem, u"$QVT3104 " + UTF8ToString(file.string()) + u" ($QVT6533)") << c.what;
    }
  }
}

TEST(Last, HostFoldersOutsideASimulatedMachineAreSaidToBeOutside) {
  testsupport::TempDir tmp;
  testsupport::SimMachine sim(tmp / "sim");
  sim.Folder('C', "data");
  testsupport::ScopedMachine scoped(sim.Load());
  EXPECT_EQ(TargetNotFoundMessage(UTF8ToString(tmp.path())),
            u"$QVT3102 " + UTF8ToString(tmp.path()));
  EXPECT_EQ(TargetNotFoundMessage(u"C:\\nothing"), u"$QVT3101 C:\\nothing");
  EXPECT_EQ(TargetNotFoundMessage(UTF8ToString(tmp / "none")),
            u"$QVT3101 " + UTF8ToString(tmp / "none"));
}

TEST(Last, SecondRunGetsItsArgumentsUnsplit) {
  // The real second run: this test executable answers its own arguments' count as exit code when
  // started with the marker, so the spawn path is checked without starting the program.
  if (getenv("QVT_LAST_CHILD")) return;
  setenv("QVT_LAST_CHILD", "1", 1);
  int code =
      TLast::RunProgramAgain({u"--gtest_filter=Last.ChildCountsArguments", u"a b c"}, nullptr);
  unsetenv("QVT_LAST_CHILD");
  EXPECT_EQ(code, 0);
}

TEST(Last, ChildCountsArguments) {
  // Run as the child of the test above: exactly one argument after the filter, blanks kept (the
  // folder's test binary may put its own file selection before them when it starts the file).
  if (!getenv("QVT_LAST_CHILD")) GTEST_SKIP();
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  const auto filter =
      std::find(args.begin(), args.end(), "--gtest_filter=Last.ChildCountsArguments");
  ASSERT_NE(filter, args.end());
  EXPECT_EQ(std::vector<std::string>(filter + 1, args.end()), std::vector<std::string>{"a b c"});
}

}  // namespace

#include "shell/uMain.h"
#include "shell/uSetup.h"

namespace {

TEST(Last, ProfileOfTheSettingsReadsBackToTheSameSettings) {
  TMain a;
  a.ZShellTreeView.AddRootFolder(u"C:\\");
  TZTreeNode* root = a.ZShellTreeView.Root(0);
  TZTreeNode* win = root->Add(u"Windows");
  TZTreeNode* data = root->Add(u"data");
  root->StateIndex = 3;
  win->StateIndex = 2;
  data->StateIndex = 4;  // a folder checked alone is not written
  a.cbCheckProcess.Checked = false;
  a.cbExtEv.Checked = true;
  a.tbEvLevel.Position = 0;  // heuristic level 3
  a.cbIncludeFiles.Checked = true;
  a.edIncludeFiles.Text = u"*.txt;*.log";
  a.cbCheckLSP.Checked = false;
  a.cbModeSpy.ItemIndex = 2;
  a.cbDeleteVirus.Checked = true;
  TStringList lines;
  ASSERT_TRUE(CreateSetupProfile(a, lines));
  EXPECT_EQ(lines[0], u"Scan=C:\\Windows\\");
  EXPECT_EQ(lines.IndexOf(u"Scan=C:\\data\\"), -1);
  EXPECT_EQ(lines.Values(u"ScanProcess"), u"N");
  EXPECT_EQ(lines.Values(u"EvLevel"), u"3");
  EXPECT_EQ(lines.Values(u"IncludeFiles"), u"*.txt;*.log");
  EXPECT_EQ(lines.IndexOfName(u"ExcludeFiles"), -1);
  EXPECT_EQ(lines.IndexOfName(u"AutoRepairLSP"), -1);  // only while the Winsock check is on
  EXPECT_EQ(lines[lines.Count() - 1], u"DelVir=Y");

  TMain b;
  ProcessSetup(b, lines);
  EXPECT_FALSE(b.cbCheckProcess.Checked);
  EXPECT_TRUE(b.cbExtEv.Checked);
  EXPECT_EQ(b.tbEvLevel.Position, 0);
  EXPECT_TRUE(b.cbIncludeFiles.Checked);
  EXPECT_EQ(b.edIncludeFiles.Text, u"*.txt;*.log");
  EXPECT_EQ(b.cbModeSpy.ItemIndex, 2);
  EXPECT_TRUE(b.cbDeleteVirus.Checked);
}

}  // namespace
