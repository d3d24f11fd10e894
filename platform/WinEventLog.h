#pragma once
// The event logs of the Windows face. A log is read from its file on the machine's disk (an
// offline image, a simulated machine): the file its key under Services\EventLog names ("File",
// on the Windows folder's drive only), else System32\winevt\Logs\<name>.evtx (a channel's "/"
// written "%4": Microsoft-Windows-Sysmon%4Operational.evtx), else the older
// System32\config\AppEvent.Evt, SysEvent.Evt, SecEvent.Evt or <name>.evt (EventLogFile reads
// both formats). On a simulated machine, machine.ini's [EventLog] section may describe a log
// instead: its record count and the generation times (UTC) of its oldest and newest record
// ("System=120,01.02.2023 10:00:00,15.06.2024 08:30:00"; the records between have times spread
// evenly). This computer (the Linux host) keeps no Windows logs: OpenEventLogW answers
// ERROR_NOT_SUPPORTED there. Records are EVENTLOGRECORD blocks as Windows lays them out (EVT
// records as the file holds them; EVTX records with the source, computer, event id, type,
// category and times of their System element).

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;
constexpr DWORD ERROR_EVENTLOG_FILE_CORRUPT = 1500;  // the log's file, or a record of it, does
                                                     // not read

// The local machine only (lpUNCServerName null or empty). A file at the log's place that reads
// as no log (empty, or neither EVTX nor EVT) fails with ERROR_EVENTLOG_FILE_CORRUPT; one that is
// no regular file (a link, a device) or cannot be opened fails with the open's error.
HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL CloseEventLog(HANDLE hEventLog);
BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, DWORD* NumberOfRecords);
BOOL GetOldestEventLogRecord(HANDLE hEventLog, DWORD* OldestRecord);
// Reads whole records into the buffer; a buffer too small for the next record answers
// ERROR_INSUFFICIENT_BUFFER with its size in pnMinNumberOfBytesNeeded, past the end
// ERROR_HANDLE_EOF.
BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset, LPVOID lpBuffer,
                   DWORD nNumberOfBytesToRead, DWORD* pnBytesRead, DWORD* pnMinNumberOfBytesNeeded);

}  // namespace win

namespace platform {

// What an open log's file gave so far: the file, the number of its chunks and records that did
// not read (skipped; a record counts once it was read and failed), whether a stop left its
// structure unread past some point (its records then only those before it), and the bytes at its
// end never read (a file larger than any log Windows keeps).
struct EventLogFileState {
  String file;
  uint32_t damaged = 0;
  bool stopped = false;
  uint64_t unread = 0;
};
// False for a log without a file (one machine.ini describes).
bool EventLogFileFacts(win::HANDLE hEventLog, EventLogFileState& AOut);
// The file at a log's place that made this thread's last OpenEventLogW fail: opened (it reads
// as no log: empty, or neither format; error ERROR_EVENTLOG_FILE_CORRUPT) or not (a link, a
// device or another special file, a file without access; the open's error). Its name is empty
// when the last open succeeded or found no file at all.
struct RefusedLogFile {
  String file;
  bool opened = false;
  uint32_t error = 0;
};
RefusedLogFile RefusedEventLogFile();

}  // namespace platform
