// Setup options: the Boolean words, the presence rules, the order of the table and the values
// they leave in the main window and the process settings.

#include <gtest/gtest.h>

#include "core/zEngineContext.h"
#include "core/zHTMLXML.h"
#include "core/zShellSettings.h"
#include "core/zWinTrust.h"
#include "rtl/Classes.h"
#include "shell/uMain.h"
#include "shell/uSetup.h"

namespace {

// Checks how lists of "Name=Value" options change the main window and the process-wide settings.
// Each test builds a fresh TMain, gives it options through Apply, which turns literals into a
// TStringList for ProcessSetup, and then reads back the boxes or settings. Several tests apply
// options to one window more than once, so a later expectation can rest on what an earlier call
// left. Settings behind ShellSettings(), EngineContext() and similar accessors outlive the window,
// so tests that change them set a known start or put them back.
TStringList Lines(std::initializer_list<const char16_t*> lines) {
  TStringList list;
  for (const char16_t* l : lines) list.Add(l);
  return list;
}

void Apply(TMain& m, std::initializer_list<const char16_t*> lines) {
  ProcessSetup(m, Lines(lines));
}

// Text that is neither a known word nor an unsigned number gives back the default: "maybe" yields
// true with def true and false with def false, and "-1" counts as such text. Digits are read as a
// number, so "00" is false and "5" is true.
TEST(SetupOptions, BooleanWords) {
  struct Case {
    const char16_t* text;
    bool def;
    bool expected;
  } cases[] = {
      {u"Y", false, true},      {u" yes ", false, true}, {u"1", false, true},
      {u"да", false, true},     {u"ДА", false, true},    {u"5", false, true},
      {u"N", true, false},      {u"no", true, false},    {u"нет", true, false},
      {u"0", true, false},      {u"00", true, false},    {u"maybe", true, true},
      {u"maybe", false, false}, {u"-1", true, true},     {u"", true, true},
      {u"  ", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zStrToBool(c.text, c.def), c.expected) << UTF8Encode(c.text) << " def " << c.def;
  // The writer's two words are both among those zStrToBool accepts, which the round trip at the
  // end of the file relies on.
  EXPECT_EQ(zBoolToStr(true), u"Y");
  EXPECT_EQ(zBoolToStr(false), u"N");
}

TEST(SetupOptions, BooleanBoxesTakeTheirFallback) {
  struct Case {
    const char16_t* line;
    bool checked;
  } cases[] = {
      {u"ScanProcess=Yes", true}, {u"ScanProcess=да", true},  {u"ScanProcess=5", true},
      {u"ScanProcess=0", false},  {u"ScanProcess=no", false}, {u"ScanProcess=maybe", true},
      {u"ScanProcess=-1", true},  {u"scanprocess=N", false},
  };
  for (const Case& c : cases) {
    TMain m;
    // Starting from the opposite state means an ignored line fails the case. For "maybe" the box
    // starts clear and must end checked, so the fallback is a fixed true and not the box's present
    // state.
    m.cbCheckProcess.Checked = !c.checked;
    Apply(m, {c.line});
    EXPECT_EQ(m.cbCheckProcess.Checked, c.checked) << UTF8Encode(c.line);
  }
}

TEST(SetupOptions, NamesAreTakenAsWrittenAndEmptyValuesFollowTheRule) {
  TMain m;
  m.cbCheckProcess.Checked = true;
  Apply(m, {u"ScanProcess = N"});  // the name carries a blank: nothing matches
  EXPECT_TRUE(m.cbCheckProcess.Checked);
  Apply(m, {u"ScanProcess="});  // rule V: an empty value is ignored
  EXPECT_TRUE(m.cbCheckProcess.Checked);

  // Starts on, so that the empty value has to change something to pass.
  m.MiniLogMode = true;
  Apply(m, {u"MiniLog="});  // rule P: present with an empty value falls back to off
  EXPECT_FALSE(m.MiniLogMode);
  Apply(m, {u"MiniLog=Y"});
  EXPECT_TRUE(m.MiniLogMode);
}

TEST(SetupOptions, RangesAndIgnoredValues) {
  TMain m;
  m.tbEvLevel.Position = 1;
  m.cbModeVirus.ItemIndex = 1;
  // Both numbers lie outside their ranges and are dropped, not clamped: the 1 set beforehand stays
  // in each control.
  Apply(m, {u"EvLevel=4", u"ModeVirus=3"});
  EXPECT_EQ(m.tbEvLevel.Position, 1);
  EXPECT_EQ(m.cbModeVirus.ItemIndex, 1);
  Apply(m, {u"EvLevel=0", u"ModeVirus=2", u"ModeHackTools=1"});
  // The slider position and the option's number differ: level 0 is position 3, and EvLevel()
  // converts it back to 0.
  EXPECT_EQ(m.tbEvLevel.Position, 3);
  EXPECT_EQ(m.EvLevel(), 0);
  EXPECT_EQ(m.cbModeVirus.ItemIndex, 2);
  EXPECT_EQ(m.cbModeHackTools.ItemIndex, 1);

  Apply(m, {u"MaxArcSize=abc"});
  EXPECT_EQ(m.seMaxArcSize.Value, 10);
  // Unlike EvLevel, this option is clamped to the list's index range: 7 becomes 2, and -3 becomes
  // -1, which is no selection.
  Apply(m, {u"ScanFilesMode=7"});
  EXPECT_EQ(m.rgFileTypes.ItemIndex, 2);
  Apply(m, {u"ScanFilesMode=-3"});
  EXPECT_EQ(m.rgFileTypes.ItemIndex, -1);
  // N changes nothing, so the -1 left by the previous step remains; only Y selects item 1.
  Apply(m, {u"ScanAllFiles=N"});
  EXPECT_EQ(m.rgFileTypes.ItemIndex, -1);
  Apply(m, {u"ScanAllFiles=Y"});
  EXPECT_EQ(m.rgFileTypes.ItemIndex, 1);
}

TEST(SetupOptions, SwitchesThatOnlyTurnOn) {
  TMain m;
  m.cbDeleteVirus.Checked = false;
  Apply(m, {u"DelVir=N"});
  EXPECT_FALSE(m.cbDeleteVirus.Checked);
  Apply(m, {u"DelVir=Y"});
  EXPECT_TRUE(m.cbDeleteVirus.Checked);
  // Once on, the box survives a later N. Clearing it takes something other than this option.
  Apply(m, {u"DelVir=N"});
  EXPECT_TRUE(m.cbDeleteVirus.Checked);
}

TEST(SetupOptions, RootkitBoxesAndTheirOrder) {
  TMain m;
  m.cbCheckRootKit.Checked = false;
  // One option sets two boxes: asking for the kernel part also switches on the rootkit check it
  // belongs to.
  Apply(m, {u"AntiRootKitSystemKernel=Y"});
  EXPECT_TRUE(m.cbCheckRootKit.Checked);
  EXPECT_TRUE(m.cbAntiRootKitSystemKernel.Checked);

  TMain both;
  // Options act in the order of the table, not of the lines. AntiRootKitSystem=N is the first
  // line, yet it still overrides the User=Y after it, while Kernel=Y is applied later and stands.
  Apply(both, {u"AntiRootKitSystem=N", u"AntiRootKitSystemUser=Y", u"AntiRootKitSystemKernel=Y"});
  EXPECT_FALSE(both.cbAntiRootKitSystemUser.Checked);  // the second AntiRootKitSystem decides
  EXPECT_TRUE(both.cbAntiRootKitSystemKernel.Checked);
}

TEST(SetupOptions, WebServerModeComesBeforeCheckLSP) {
  TMain m;
  // CheckLSP is listed first but applied last, so its box ends checked although WebServerMode
  // clears the other checks.
  Apply(m, {u"CheckLSP=Y", u"WebServerMode=Y"});
  EXPECT_TRUE(m.cbCheckLSP.Checked);
  EXPECT_FALSE(m.cbCheckProcess.Checked);
  EXPECT_FALSE(m.cbEvSysIPU.Checked);
  EXPECT_FALSE(m.cbCheckNTFSStream.Checked);

  TMain n;
  // Cleared explicitly, because the repair option is ignored only when this box is off.
  n.cbCheckLSP.Checked = false;
  Apply(n, {u"AutoRepairLSP=Y"});  // only while the Winsock check is on
  EXPECT_FALSE(n.cbAutoRepairLSP.Checked);
}

TEST(SetupOptions, SpoolLogNames) {
  // The folder ends in a backslash because a bare log name is joined straight to it: "scan.log"
  // becomes "C:\qvt\scan.log". A name with its own path is kept as given.
  ShellSettings().ProgramFolder = u"C:\\qvt\\";
  TMain m;
  Apply(m, {u"SpoolLog=scan.log"});
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"C:\\qvt\\scan.log");
  Apply(m, {u"SpoolLog=D:\\logs\\a.log"});
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"D:\\logs\\a.log");
  // A host path names a file of the computer the program runs on, whatever machine is examined.
  Apply(m, {u"SpoolLog=/dev/stdout"});
  EXPECT_EQ(EngineContext().SpoolLogFileName, u"/dev/stdout");
  // Here an empty value counts and clears the name, whereas an empty ScanProcess is ignored.
  Apply(m, {u"SpoolLog="});
  EXPECT_TRUE(EngineContext().SpoolLogFileName.empty());
}

TEST(SetupOptions, ProcessSettings) {
  TMain m;
  // Must be off first: a Unicode default forces UTF-8 and would hide the effect of
  // LogEncoding=ansi.
  ShellSettings().UnicodeDef = false;
  // Mixes valid values with ones that fall back: GoodCheckMode=x gives 11, the out-of-range
  // TxtLogFormat=3 gives 0 and the empty NQ gives false.
  Apply(m, {u"LogEncoding=ansi", u"SleepScanTime=25", u"GoodCheckMode=x", u"TxtLogFormat=3",
            u"QrPWD=secret", u"XMLBase64Mode=N", u"NQ=", u"KHM=0101"});
  EXPECT_EQ(ShellSettings().LogEncoding, TLogEncoding::Ansi);
  EXPECT_EQ(ShellSettings().SleepScanTime, 25);
  EXPECT_EQ(ShellSettings().GoodCheckMode, 11);
  EXPECT_EQ(ShellSettings().TxtLogFormat, 0);
  EXPECT_EQ(ShellGlobals().QrPWD, u"secret");
  EXPECT_FALSE(ShellSettings().XMLBase64Mode);
  EXPECT_FALSE(ShellSettings().NQ);
  EXPECT_EQ(ShellSettings().KHM, u"0101");
  // The Unicode default makes the log encoding UTF-8, also over a later LogEncoding.
  Apply(m, {u"LogEncoding=UTF16", u"UnicodeDef=Y"});
  EXPECT_EQ(ShellSettings().LogEncoding, TLogEncoding::Utf8);
  // The flag is process-wide; left on, it would force UTF-8 on later tests that apply options.
  ShellSettings().UnicodeDef = false;
}

TEST(SetupOptions, LookUpHostsAndTrustAnchors) {
  TMain m;
  // The blanks around the first host must be trimmed, or they would end up inside the URL. An
  // empty host is meaningful too: it turns that search off, and its URL comes back empty.
  Apply(m, {u"ReputationHost= rep.example ", u"WebSearchHost2=find.example", u"WebSearchHost3=",
            u"WinTrustAnchors=/etc/qvt/anchors"});
  EXPECT_EQ(WebReputationURL(u"0123456789A").find(u"http://rep.example/application?MD5="), 0u);
  EXPECT_EQ(WebSearchURL(2, u"a"), u"https://find.example/yandsearch?stype=&nl=0&text=a");
  EXPECT_EQ(WebSearchURL(3, u"a"), u"");  // switched off
  EXPECT_EQ(WinTrustAnchors(), u"/etc/qvt/anchors");
  // Hosts and anchors are shared by the whole process, so the defaults are put back for the tests
  // that follow.
  WebLookupHosts() = TWebLookupHosts();
  WinTrustAnchors().clear();
}

TEST(SetupOptions, MaskOptionsAndRefresh) {
  TMain m;
  // ProcessSetupStr handles a single line and reports whether it took it. Blanks around the whole
  // line do no harm, and giving masks also ticks the box that puts them to use.
  EXPECT_TRUE(ProcessSetupStr(m, u"  IncludeFiles=*.EXE; *.dll,,*.Scr  "));
  EXPECT_TRUE(m.cbIncludeFiles.Checked);
  EXPECT_TRUE(m.edIncludeFiles.Enabled);  // the refresh after one line
  // Turns the edit's text into the mask list: both ";" and "," separate, blanks are trimmed, empty
  // items are dropped and letters are lowered. The double comma therefore adds no fourth mask.
  m.RefrechFilterList();
  ASSERT_EQ(m.IncludeMackList.Count(), 3);
  EXPECT_EQ(m.IncludeMackList[0], u"*.exe");
  EXPECT_EQ(m.IncludeMackList[1], u"*.dll");
  EXPECT_EQ(m.IncludeMackList[2], u"*.scr");
}

// The options that the profile writer stores, read back into a fresh window, give its state.
TEST(SetupOptions, RoundTripOfTheWindowState) {
  TMain a;
  a.cbCheckProcess.Checked = false;
  a.cbEvSysIPU.Checked = false;
  a.cbCheckArchives.Checked = false;
  a.seMaxArcSize.Value = 42;
  a.rgFileTypes.ItemIndex = 2;
  a.cbQuarantine.Checked = true;
  a.tbEvLevel.Position = 0;
  a.cbExtEv.Checked = true;
  a.cbCheckRootKit.Checked = false;
  a.cbSearchTrojanPorts.Checked = true;
  a.cbModeVirus.ItemIndex = 2;
  a.cbModeSpy.ItemIndex = 0;
  a.cbDeleteVirus.Checked = true;
  auto b2s = [](bool v) { return zBoolToStr(v); };
  TStringList p;
  p.Add(u"ScanProcess=" + b2s(a.cbCheckProcess.Checked));
  p.Add(u"ScanSystem=" + b2s(a.cbEvSysCheck.Checked));
  p.Add(u"ScanSystemIPU=" + b2s(a.cbEvSysIPU.Checked));
  p.Add(u"CheckArchives=" + b2s(a.cbCheckArchives.Checked));
  p.Add(u"MaxArcSize=" + IntToStr(a.seMaxArcSize.Value));
  p.Add(u"ScanFilesMode=" + IntToStr(a.rgFileTypes.ItemIndex));
  p.Add(u"UseInfected=" + b2s(a.cbInfected.Checked));
  p.Add(u"UseQuarantine=" + b2s(a.cbQuarantine.Checked));
  // The level is written, not the slider position. Position 0 stored as it stands would be read as
  // level 0 and come back as position 3.
  p.Add(u"EvLevel=" + IntToStr(a.EvLevel()));
  p.Add(u"ExtEvCheck=" + b2s(a.cbExtEv.Checked));
  p.Add(u"RootKitDetect=" + b2s(a.cbCheckRootKit.Checked));
  p.Add(u"KeyloggerSearch=" + b2s(a.cbKeyloggerSearch.Checked));
  p.Add(u"SearchTrojanPorts=" + b2s(a.cbSearchTrojanPorts.Checked));
  p.Add(u"ModeVirus=" + IntToStr(a.cbModeVirus.ItemIndex));
  p.Add(u"ModeSpy=" + IntToStr(a.cbModeSpy.ItemIndex));
  // DelVir=N never clears the box, so this option carries a checked state across but cannot undo
  // one in the receiving window.
  p.Add(u"DelVir=" + b2s(a.cbDeleteVirus.Checked));
  TMain b;
  ProcessSetup(b, p);
  EXPECT_EQ(b.cbCheckProcess.Checked, a.cbCheckProcess.Checked);
  EXPECT_EQ(b.cbEvSysIPU.Checked, a.cbEvSysIPU.Checked);
  EXPECT_EQ(b.cbCheckArchives.Checked, a.cbCheckArchives.Checked);
  EXPECT_EQ(b.seMaxArcSize.Value, 42);
  EXPECT_EQ(b.rgFileTypes.ItemIndex, 2);
  EXPECT_TRUE(b.cbQuarantine.Checked);
  EXPECT_EQ(b.tbEvLevel.Position, 0);
  EXPECT_TRUE(b.cbExtEv.Checked);
  EXPECT_FALSE(b.cbCheckRootKit.Checked);
  EXPECT_TRUE(b.cbSearchTrojanPorts.Checked);
  EXPECT_EQ(b.cbModeVirus.ItemIndex, 2);
  EXPECT_EQ(b.cbModeSpy.ItemIndex, 0);
  EXPECT_TRUE(b.cbDeleteVirus.Checked);
}

}  // namespace
