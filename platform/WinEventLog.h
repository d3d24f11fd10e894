#pragma once
// The event logs of the Windows face. Only a simulated machine has logs: machine.ini's [EventLog]
// section names each log with its record count and the generation times (UTC) of its oldest and
// newest record ("System=120,01.02.2023 10:00:00,15.06.2024 08:30:00"; the records between have
// times spread evenly). Host and image machines keep no readable logs: OpenEventLogW answers
// ERROR_NOT_SUPPORTED there. Records are EVENTLOGRECORD blocks as Windows lays them out.

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// The local machine only (lpUNCServerName null or empty).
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
