#pragma once
// The stop signal of the whole process (SIGTERM, SIGINT, SIGHUP): the program's handler notes it,
// and every long loop sees it at its next step, on whatever thread it runs and whether or not the
// user-interface thread has taken the signal as the Exit command yet.

// Notes a stop signal; safe in a signal handler. A signal that comes while signals are not
// honoured is not noted: it stops nothing, then or later.
void NoteStopSignal() noexcept;
// A stop signal has come (noted while honoured).
bool StopSignalArrived() noexcept;
// Whether a stop signal stops the run: not while the self-guard is on, however it was switched on
// (its operations set this as they load and unload it), as it refuses an end from outside: then
// only the Exit command's own answer ends the run. Honoured by default.
void SetStopSignalsHonoured(bool AHonoured) noexcept;
// A stop signal has come and is honoured.
bool StopSignalled() noexcept;
// This thread's engine is asked to stop: its STOP flag is set, or a stop signal has come. Long
// library routines (walks, hashing, the system check) test it at each step and end early.
bool EngineStopRequested();
