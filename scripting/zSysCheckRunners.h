#pragma once
// The system-check batch runners: every script of the system-check database ("syscheck.qvt") or
// of the IPU system-check database ("sysipu.qvt") of the engine thread context, one after the
// other, on one temporary script host. STOP ends a batch before the next script, PAUSE holds it
// between two scripts; a script that fails is logged and the batch goes on.

#include "core/zLogSystem.h"

// Runs the system-check database; an unset link sends no GUI commands (the scripts get no link
// either). True when every script was run.
bool ExecuteSysChkEV(const TGUILink& AGUILink);
// The same over the IPU database; empties the system-check menu first.
bool ExecuteSysChkIPU(const TGUILink& AGUILink);
