/*
 * Runs the packed scripts of a database in list order on one host, sending progress and status
 * through the GUI link. Both entry points take their database from the engine context and hand it
 * to RunBatch, which loads it and then unpacks, runs and wipes one script at a time. STOP and
 * PAUSE are shared through that context and looked at between scripts.
 */
#include "scripting/zSysCheckRunners.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/zEngineContext.h"
#include "core/zPackedText.h"
#include "core/zQuarantine.h"
#include "core/zRedirectors.h"
#include "core/zShellSettings.h"
#include "engine/zScriptDB.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"
#include "scripting/zQvtUserScript.h"

namespace {

// Holds the batch while PAUSE is set; false when STOP was set meanwhile.
bool WaitWhilePaused(TQvtUserScript& AHost) {
  TEngineContext& ctx = EngineContext();
  if (!ctx.PAUSE) return true;
  AHost.CallGUILink(1, u"MAIN-STATUSBAR", u"$QVT0701");
  while (ctx.PAUSE) {
    ProcessAppMessages();
    // Tested after the messages are processed and before the sleep, so a stop ends the wait
    // without the resume status being sent.
    if (ctx.STOP) return false;
    if (ctx.PAUSE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  AHost.CallGUILink(1, u"MAIN-STATUSBAR", u"$QVT0965");
  return true;
}

bool RunBatch(TScriptDatabase* ADatabase, std::vector<TQVTSysChkScript>* AScripts, bool AIPU,
              const TGUILink& AGUILink) {
  TEngineContext& ctx = EngineContext();
  // Comes before the checks below, so the menu is emptied even when the database is absent or does
  // not load.
  if (AIPU) ctx.SysCheckMenu.clear();
  if (!ADatabase || !AScripts) return false;
  auto host = std::make_unique<TQvtUserScript>();
  if (!ADatabase->LoadBinDatabase()) return false;
  TRedirectorsModeGuard mode;
  bool completed = false;
  try {
    host->QurantinePath = GetQuarantineDir(u"Quarantine", false);
    host->GUILink = AGUILink;
    host->QuietStop = true;
    // The loop works on its own copy, so count and indexes stay valid if the database's list
    // changes while scripts run.
    const std::vector<TQVTSysChkScript> scripts = *AScripts;
    const Integer count = Integer(scripts.size());
    host->CallGUILink(1, u"MAIN-PROGRESS-POS", u"0");
    host->CallGUILink(1, u"MAIN-PROGRESS-MAX", IntToStr(count));
    if (TzProgress* p = ThreadProgress()) p->AddProgressMax(count);
    bool stopped = false;
    for (Integer i = 0; i < count; ++i) {
      if (TzProgress* p = ThreadProgress()) p->ProgressStep(1);
      // With STOP already set the pause is not entered at all.
      if (ctx.STOP || !WaitWhilePaused(*host)) {
        stopped = true;
        break;
      }
      if (ShellSettings().SleepScanTime > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ShellSettings().SleepScanTime));
      // Sent before the script runs, so it counts the scripts already done: 0 for the first, 1 for
      // the second.
      host->CallGUILink(1, u"MAIN-PROGRESS-POS", IntToStr(i));
      const String name = AnsiToString(ExpandPackedString(scripts[size_t(i)].CompressedName));
      host->CallGUILink(1, u"MAIN-STATUSBAR", u"$QVT0747 " + name);
      String text = AnsiToString(ExpandPackedString(scripts[size_t(i)].CompressedText));
      if (!host->ExecuteScript(String(), text, name, false)) {
        // A script the stop ended failed at nothing: the batch ends with the run (the waiting
        // messages carry a stop signal to the window, which takes it as its Exit command).
        if (host->StopF()) {
          // The break skips the wipe at the end of the loop body, so the text is wiped here.
          WipeString(text);
          ProcessAppMessages();
          stopped = true;
          break;
        }
        // The IPU batch logs only the index of a failed script; the other also logs its name and
        // whole text.
        if (AIPU) {
          AddToLog(u"$QVT0664 " + IntToStr(i), ltError);
        } else {
          AddToLog(u"$QVT0664 " + IntToStr(i) + u" \"" + name + u"\"", ltError);
          AddToLog(text, ltPlain);
        }
      }
      WipeString(text);
      if (i % 5 == 0) ProcessAppMessages();
    }
    if (!stopped) {
      if (!AIPU) host->CallGUILink(1, u"MAIN-STATUSBAR", u"");
      // Failed scripts do not prevent this, and an empty list also completes; a stop or an
      // exception leaves the result false.
      completed = true;
    }
  } catch (...) {
    // an exception outside the scripts ends the batch silently
  }
  return completed;
}

}  // namespace

bool ExecuteSysChkEV(const TGUILink& AGUILink) {
  TSystemCheck* db = EngineContext().SystemCheck.get();
  // A missing database passes two nulls, which RunBatch answers with false.
  return RunBatch(db, db ? &db->CheckScripts : nullptr, false, AGUILink);
}

bool ExecuteSysChkIPU(const TGUILink& AGUILink) {
  TSystemIPU* db = EngineContext().SystemIPU.get();
  return RunBatch(db, db ? &db->CheckScripts : nullptr, true, AGUILink);
}
