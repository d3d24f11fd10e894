// The main window's option state: treatment classes, interlocks, mask lists, Start/Stop/Pause/
// Exit and the expected file count.

#include <gtest/gtest.h>

#include "core/zEngineContext.h"
#include "shell/uMain.h"

namespace {

// Exercises the option state of TMain with no widgets and without FormCreate: a test sets control
// fields, calls the refresh method or click handler a user action would lead to, then reads back
// the dependent fields. Each test builds its own TMain, so control state does not carry over. The
// STOP and PAUSE flags do, because they live in the shared engine context.
TEST(MainOptions, TreatmentModeByClass) {
  TMain m;
  m.cbModeVirus.ItemIndex = 1;
  m.cbModeAdvWare.ItemIndex = 2;
  // Spy gets 0 and virus 1 while the other classes share 2, so "Trojan-Spy.Win32.X" giving 1 shows
  // that the virus class won over the spy class.
  m.cbModeSpy.ItemIndex = 0;
  m.cbModePornWare.ItemIndex = 2;
  m.cbModeHackTools.ItemIndex = 2;
  m.cbModeRiskWare.ItemIndex = 2;
  struct Case {
    const char16_t* name;
    Integer mode;
  } cases[] = {
      {u"Trojan-Spy.Win32.X", 1},  // class word trojan-spy: the virus mode
      {u"Spyware.Agent", 0},      {u"AdvWare.X", 2},    {u" adware .X", 2},
      {u"Dialer.Win32.A", 2},     {u"DDoS.Linux.B", 2}, {u"Downloader.Win32.C", 2},
      {u"NoDotAtAll", 0},         {u".Empty", 0},       {u"Worm.VBS.A", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(m.DeleteGroupEnabled(c.name), c.mode) << UTF8Encode(c.name);
}

TEST(MainOptions, TreatmentInterlocksKeepTheModes) {
  TMain m;
  m.cbModeVirus.ItemIndex = 2;
  m.cbDeleteVirus.Checked = false;
  m.RefreshInterface();
  EXPECT_FALSE(m.cbModeVirus.Enabled);
  EXPECT_FALSE(m.cbModeHackTools.Enabled);
  EXPECT_FALSE(m.cbInfected.Enabled);
  EXPECT_FALSE(m.cbExtFileDelete.Enabled);
  // The result is a text key, which differs between treatment off and on, so it also shows which
  // state the method saw.
  EXPECT_EQ(m.GetCureModeStr(), u"$QVT0178");
  m.cbDeleteVirus.Checked = true;
  m.RefreshInterface();
  EXPECT_TRUE(m.cbModeVirus.Enabled);
  // Switching treatment off only disables the box; the chosen index 2 is still there afterwards.
  EXPECT_EQ(m.cbModeVirus.ItemIndex, 2);
  EXPECT_EQ(m.GetCureModeStr(), u"$QVT0108");
}

TEST(MainOptions, HeuristicLevelAndExtendedCheck) {
  TMain m;
  // The slider runs against the level: position 0 is level 3 and position 1 is level 2.
  m.tbEvLevel.Position = 0;  // level 3
  m.RefreshInterface();
  EXPECT_TRUE(m.cbExtEv.Enabled);
  m.cbExtEv.Checked = true;
  m.tbEvLevel.Position = 1;  // level 2
  m.RefreshInterface();
  EXPECT_FALSE(m.cbExtEv.Enabled);
  EXPECT_FALSE(m.cbExtEv.Checked);
  m.tbEvLevel.Position = 0;
  m.RefreshInterface();
  EXPECT_TRUE(m.cbExtEv.Enabled);
  // Leaving level 3 cleared the tick for good; coming back enables the box but does not restore
  // it.
  EXPECT_FALSE(m.cbExtEv.Checked);
  EXPECT_FALSE(m.lbEvLevel.Caption.empty());
}

TEST(MainOptions, AllFilesUnchecksTheIncludeMasks) {
  TMain m;
  m.cbIncludeFiles.Checked = true;
  m.edIncludeFiles.Text = u"*.txt";
  m.rgFileTypes.ItemIndex = 1;
  m.RefreshInterface();
  EXPECT_FALSE(m.cbIncludeFiles.Checked);
  EXPECT_FALSE(m.cbIncludeFiles.Enabled);
  EXPECT_FALSE(m.edIncludeFiles.Enabled);
  // The list is built from the tick, which the refresh has just cleared, so it stays empty
  // although the edit keeps its text.
  m.RefrechFilterList();
  EXPECT_EQ(m.IncludeMackList.Count(), 0);
  EXPECT_EQ(m.edIncludeFiles.Text, u"*.txt");
  m.rgFileTypes.ItemIndex = 2;
  m.RefreshInterface();
  EXPECT_TRUE(m.cbIncludeFiles.Enabled);
}

TEST(MainOptions, RootkitBoxesFollowTheRootkitSearch) {
  TMain m;
  m.cbCheckRootKit.Checked = false;
  m.RefreshInterface();
  EXPECT_FALSE(m.cbAntiRootKitSystemUser.Enabled);
  EXPECT_FALSE(m.cbAntiRootKitSystemKernel.Enabled);
  m.cbCheckRootKit.Checked = true;
  m.RefreshInterface();
  EXPECT_TRUE(m.cbAntiRootKitSystemUser.Enabled);
  EXPECT_TRUE(m.cbAntiRootKitSystemKernel.Enabled);
  // No process-monitor driver object: install off, the two removals on.
  EXPECT_FALSE(m.mmPMDriverInstall.Enabled);
  EXPECT_TRUE(m.mmPMDriverRemove.Enabled);
  EXPECT_TRUE(m.mmPMDriverUnloadRemove.Enabled);
}

TEST(MainOptions, DirectInterlocks) {
  TMain m;
  m.cbCheckArchives.Checked = false;
  // The click handlers update their dependent controls themselves; RefreshInterface is not called
  // in this test.
  m.cbCheckArchivesClick();
  EXPECT_FALSE(m.cbMaxArcSize.Enabled);
  EXPECT_FALSE(m.seMaxArcSize.Enabled);
  m.cbRepGood.Checked = true;
  m.cbRepGoodClick();
  EXPECT_TRUE(m.cbRepGoodCheck.Enabled);
  m.cbCheckLSP.Checked = false;
  m.cbCheckLSPClick();
  EXPECT_FALSE(m.cbAutoRepairLSP.Enabled);
}

TEST(MainOptions, MaskListsFromTheEdits) {
  TMain m;
  m.cbIncludeFiles.Checked = true;
  // Both ";" and "," separate masks, blanks are trimmed, the empty piece between the two commas is
  // dropped and case is lowered. That leaves three masks, with "*.scr" at index 2.
  m.edIncludeFiles.Text = u"*.EXE; *.dll,,*.Scr";
  m.cbExcludeFiles.Checked = false;
  m.edExcludeFiles.Text = u"*.txt";
  m.RefrechFilterList();
  ASSERT_EQ(m.IncludeMackList.Count(), 3);
  EXPECT_EQ(m.IncludeMackList[2], u"*.scr");
  EXPECT_EQ(m.ExcludeMaskList.Count(), 0);
  m.cbExcludeFiles.Checked = true;
  // Ticked but blank text gives no mask, just as unticked text did above.
  m.edExcludeFiles.Text = u"   ";
  m.RefrechFilterList();
  EXPECT_EQ(m.ExcludeMaskList.Count(), 0);
}

TEST(MainOptions, StartStopPauseExit) {
  TMain m;
  TEngineContext& ctx = EngineContext();
  // Set both flags first, since an earlier test may have left them on.
  ctx.STOP = false;
  ctx.PAUSE = false;
  m.SetScanMode(true);
  EXPECT_FALSE(m.mbStart.Enabled);
  EXPECT_TRUE(m.mbStop.Enabled);
  EXPECT_FALSE(m.psScanZone.Enabled);
  EXPECT_FALSE(m.cbQuarantine.Enabled);
  m.mbPauseClick();
  EXPECT_TRUE(ctx.PAUSE);
  EXPECT_TRUE(m.mbPause.Down);
  m.mbPauseClick();
  EXPECT_FALSE(ctx.PAUSE);
  EXPECT_FALSE(m.mbPause.Down);
  m.SetScanMode(false);
  EXPECT_TRUE(m.mbStart.Enabled);
  EXPECT_FALSE(m.mbStop.Enabled);

  int terminations = 0;
  // Counting the requests here shows that Exit both raises STOP and asks for termination once.
  m.OnTerminateRequest = [&terminations] { ++terminations; };
  m.mmExitClick();
  EXPECT_TRUE(ctx.STOP);
  EXPECT_EQ(terminations, 1);

  // Cleared again so that the next check can only pass through the stop-script handler.
  ctx.STOP = false;
  m.mbStopScriptClick();
  EXPECT_TRUE(ctx.STOP);
  ctx.STOP = false;
}

TEST(MainOptions, ExpectedFileCountStaysAhead) {
  TMain m;
  m.FScanCount = 100;
  m.OnFileCountThreadProgress(nullptr, 3000, 0, false);
  // 3000 counted files are too few here: the result is 5000 above the 100 already scanned. The
  // 9000 below exceeds that and is taken as it is.
  EXPECT_EQ(m.FFullScanFileCount, 5100);
  m.OnFileCountThreadProgress(nullptr, 9000, 0, false);
  EXPECT_EQ(m.FFullScanFileCount, 9000);
  // With the last argument true the count is taken unchanged, even though 3000 is lower than the
  // estimate before it.
  m.OnFileCountThreadProgress(nullptr, 3000, 0, true);
  EXPECT_EQ(m.FFullScanFileCount, 3000);
}

}  // namespace
