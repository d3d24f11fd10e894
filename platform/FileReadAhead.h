#pragma once
// Read-ahead for a run over a volume on a FUSE mount (an NTFS disk through ntfs-3g), where every
// request is a round trip to a daemon that serves one at a time, so that a thread asking one
// file after another mostly waits. While the run's own thread works through its items, a helper
// thread looks in the folders their command lines name: it lists each (the index a resolution
// keeps), and opens, reads and asks the stored attribute of the files there whose names begin
// the rest of the line. What it found is taken by the run's file layer only for the very file
// it opened (its host path, device and inode); every change the process makes to files drops it
// all, and nothing of it outlives the run (EndReadAhead).

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "rtl/RtlTypes.h"

namespace platform {

// True where read-ahead can help: the current machine has a volume of its own on a FUSE mount,
// and the process has changed no file.
bool ReadAheadUseful();
// Asks the helper to look in a folder of the current machine (a Windows path, taken with the
// calling thread's redirection switch) for the files whose names begin ARest ("tool.exe -k",
// "lib.dll,Entry"). Answers a ticket, 0 when nothing was asked (not useful, or too much asked).
uint64_t ReadAheadInFolder(const String& AFolder, const String& ARest);
// The caller is about to use what it asked for: the helper starts on it (it is otherwise woken by
// a few folders at once).
void ReadAheadNow();
// The caller is done with what the tickets up to ATicket brought: what it did not take is
// closed, and the helper goes on.
void ReadAheadDone(uint64_t ATicket);
// Ends the helper: its thread is ended, what it holds closed.
void EndReadAhead();
// Drops what the helper holds and what it was asked (NoteFileChange calls it).
void DropReadAhead();

// The file layer's side. The answer of the helper's call for the stored attribute
// ("system.ntfs_attrib") of the file at AHost with that identity: AResult as getxattr answers,
// AErrno its error, ABytes the value; false when the helper holds none.
bool ReadAheadAttribute(const std::string& AHost, uint64_t ADev, uint64_t AIno, ssize_t& AResult,
                        int& AErrno, uint8_t (&ABytes)[4]);
// The helper's descriptor of that file (opened O_RDONLY | O_NONBLOCK | O_CLOEXEC, its bytes
// read into the kernel's cache), handed over to the caller; -1 when it holds none.
int TakeReadAheadFd(const std::string& AHost, uint64_t ADev, uint64_t AIno);
// A read-only descriptor of the FUSE volume the caller is done with, closed by the helper while
// it runs (a close there wakes the daemon; the run's thread goes on meanwhile), at the latest at
// the next change of a file or the helper's end. False when no helper takes it: the caller
// closes it.
bool CloseByReadAhead(int AFd);

// What the helper did since the process started (tests).
struct ReadAheadCounts {
  uint64_t asked = 0;        // folders asked for
  uint64_t files = 0;        // files opened and read
  uint64_t attributes = 0;   // attribute answers taken
  uint64_t descriptors = 0;  // descriptors taken
  uint64_t closed = 0;       // descriptors of the run's handed over to be closed
};
ReadAheadCounts ReadAheadStats();

}  // namespace platform
