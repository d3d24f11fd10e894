#pragma once
// What a run could not do, for the program's exit code, whichever layer met it: a write, a
// registry change or a report that was refused or failed, and objects that were not read or read
// only in part (a FIFO or device named as a file, a hive read without its logs or in part). The
// stand-in's notices count themselves by their kind (platform/Notices.h); the routines of the
// layers above that say a failure of their own note it here. The shell reads the answers when it
// computes the exit code; nothing here clears them but the tests.

#include <cstdint>

#include "rtl/RtlTypes.h"

// A write, change or removal asked for that did not reach the disk or the registry (AWhy: the
// reason, for the steps that say why the machine refused them).
void NoteNotWritten();
void NoteNotWritten(const String& AWhy);
// Something that was to be read and was not, or only in part.
void NoteNotRead();

// Any refused or failed write of the run so far (noted here or by the stand-in).
bool RunHadUnwrittenChanges();
// Any object of the run not read, or only in part, so far: noted here, by the stand-in, or a hive
// of the examined machine read without its logs, in part or not at all.
bool RunHadUnreadObjects();

// Whether a step's changes were all taken: the refusals counted while it ran (noted here or by
// the stand-in: a read-only hive or disk, a key outside the hives, a hive write that failed), and
// the latest reason given for one of them.
class TRefusalWatch {
 public:
  TRefusalWatch();
  bool Refused() const;
  // The reason of the latest refusal since the watch began; AOtherwise when none was given.
  String Why(const String& AOtherwise = String()) const;

 private:
  uint64_t FFrom;
};

// For tests: forgets what was noted (the stand-in's counts too).
void ResetRunShortfalls();
