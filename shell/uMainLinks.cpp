// The main window as the receiver of the GUI link and the setup link, and its one-shot start
// timers and watchdog.

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zRunShortfalls.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zAMSI.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "shell/uMain.h"
#include "shell/uSetup.h"
#include "shell/uShellPlatform.h"

#ifdef QVT_SHELL_HAS_SCRIPTING
#include "scripting/zQvtUserScript.h"
#endif

bool TMain::GUILink(void*, Integer OpCode, const String& AMessage, const String& AParam,
                    Variant& Res) {
  const String name = Trim(UpperCase(AMessage));
  if (OpCode == 0) {
    if (name == u"SCANPATH") {
      Res = CreateScanPathStr();
      return true;
    }
    if (name == u"MAIN-PODVIRCOUNT") {
      Res = Integer(PodVirCount());
      return true;
    }
    if (name == u"MAIN-VIRCOUNT") {
      Res = Integer(VirCount());
      return true;
    }
    return false;
  }
  if (OpCode != 1) return false;
  auto changed = [this] {
    if (OnStateChanged) OnStateChanged();
  };
  if (name == u"MAIN-ENABLE" || name == u"MAIN-UNLOCKINTERFACE") {
    Main.Enabled = true;
    changed();
    return true;
  }
  if (name == u"MAIN-LOCKINTERFACE") {
    Main.Enabled = false;
    changed();
    return true;
  }
  if (name == u"MAIN-START") {
    mbStartClick();
    return true;
  }
  if (name == u"MAIN-SAVELOG") {
    try {
      TStringList lines;
      for (const TLogLine& line : reLogMemo.Lines) lines.Add(line.Text);
      SaveLogText(AParam, lines);
      return true;
    } catch (const Exception& e) {
      // Said, and counted in the run's exit code: the log the script asked for is not there.
      NoteNotWritten();
      AddToLog(e.Message, ltError);
      return false;
    } catch (...) {
      NoteNotWritten();
      return false;
    }
  }
  if (name == u"MAIN-CLEARLOG") {
    reLogMemo.Clear();
    return true;
  }
  if (name == u"MAIN-SETWATCHDOG") {
    Integer seconds = 0;
    if (!TryStrToInt(AParam, seconds)) seconds = 100000;
    // Computed in 64 bits: a long interval must not wrap into a short one (or into a negative
    // one that would fire at once). Beyond the timer's range it waits as long as the timer can;
    // a negative count, like 0, never fires.
    Int64 ms = Int64(seconds) * 1000;
    if (ms < 0) ms = 0;
    if (ms > Int64(UINT32_MAX)) ms = Int64(UINT32_MAX);
    const Cardinal interval = Cardinal(ms);
    if (!(tWatchDog.Enabled && tWatchDog.Interval == interval)) {
      tWatchDog.Interval = interval;
      tWatchDog.Enabled = true;
      changed();
    }
    return true;
  }
  if (name == u"MAIN-DISABLEWATCHDOG") {
    tWatchDog.Enabled = false;
    changed();
    return true;
  }
  if (name == u"MAIN-STATUSBAR") {
    StatusBar.Panels[0] = AParam.empty() ? String() : TranslateStr(AParam);
    changed();
    return true;
  }
  if (name == u"MAIN-REFRESHINTERFACE") {
    RefreshInterface();
    return true;
  }
  if (name == u"MAIN-TERMINATE") {
    for (int i = 0; i < 2; ++i)
      if (OnTerminateRequest) OnTerminateRequest();
    ShellPlatform::SleepMs(50);
    HaltProgram(TExitWay::Terminate);
    return true;  // reached only when a test's halt hook returns
  }
  if (name == u"MAIN-PROGRESS-POS") {
    pbScanProgress.Position = StrToIntDef(AParam, 0);
    changed();
    return false;
  }
  if (name == u"MAIN-PROGRESS-MAX") {
    pbScanProgress.Max = StrToIntDef(AParam, 0);
    changed();
    return false;
  }
  return false;
}

bool TMain::SetupLink(void*, const String& ASetting) {
  const bool result = ProcessSetupStr(*this, ASetting);
  ProcessAppMessages();
  return result;
}

void TMain::tWatchDogTimer() {
  TrayIcon.Visible = false;
  for (int i = 0; i < 3; ++i)
    if (OnTerminateRequest) OnTerminateRequest();
  ShellPlatform::SleepMs(100);
  HaltProgram(TExitWay::Watchdog);
}

void TMain::tRunScanTimer() {
  tRunScan.Enabled = false;
  ProcessAppMessages();
  if (OnStateChanged) OnStateChanged();
  ProcessAppMessages();
  mbStartClick();
}

void TMain::tRunScriptTimer() {
  tRunScript.Enabled = false;
  for (int i = 0; i < 20; ++i) ProcessAppMessages();
  mbStart.Visible = false;
  mbStop.Visible = false;
  mbStopScript.Visible = true;
  if (OnStateChanged) OnStateChanged();
  ProcessAppMessages();
  CommandLineScriptRunning = true;
  try {
#ifdef QVT_SHELL_HAS_SCRIPTING
    if (TQvtUserScript* host = MainUserScript()) {
      host->SetGUILink([this](void* sender, Integer op, const String& msg, const String& param,
                              Variant& res) { return GUILink(sender, op, msg, param, res); });
      host->SetSetupLink(
          [this](void* sender, const String& setting) { return SetupLink(sender, setting); });
      // The same antimalware check as the script editor's Run: a script found malicious never
      // runs, and that is said like a script that failed.
      if (AmsiCheckUserScript(UserScriptText, u"Run script, ") == 2) {
        const String line = u"$QVT3108 Malware script";
        AddToLog(line, ltError);
        TellTerminal(line);
        NoteStartShortfall(sfScriptFailed);
      } else if (!host->ExecuteScript(String(), UserScriptText, String(), false)) {
        // A script that did not run to its end is said whether or not its host logs.
        if (host->StopF() || EngineContext().STOP || ExitRequested) {
          NoteStartShortfall(sfInterrupted);
        } else {
          // The cause in words and where it stood; a text with nothing to run says so.
          const String cause = !host->LastErrorCause().empty() ? host->LastErrorCause()
                               : Trim(UserScriptText).empty() ? String(u"$QVT7300")
                                                              : host->LastError();
          const String line =
              u"$QVT3108 " + cause +
              (host->LastErrorPos().empty() ? String() : u" [" + host->LastErrorPos() + u"]");
          AddToLog(line, ltError);
          TellTerminal(line);
          NoteStartShortfall(sfScriptFailed);
        }
      }
    }
#endif
    AddToLog(u"$QVT0184 ", ltInfo);
  } catch (const Exception& e) {
    AddToDebugLog(e.Message);
  }
  CommandLineScriptRunning = false;
  mbStopScript.Visible = false;
  mbStart.Visible = true;
  mbStop.Visible = true;
  if (OnStateChanged) OnStateChanged();
  ProcessAppMessages();
  tRunScript.Enabled = false;
  EndUnattendedWhenDone();
}
