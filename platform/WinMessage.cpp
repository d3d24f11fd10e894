/*
 * Turns a Windows error code into its English message text. FormatMessageW first rejects flags it
 * cannot serve, then looks the code up in the constant table behind Messages(), appends the line
 * end and copies the result with a terminator into the caller's buffer. The buffer is written only
 * after the checks have passed, so a failed call leaves it as it was. Success and failure both set
 * the last error; the return value is 0 just on failure, since even the shortest text has its CR
 * LF.
 */
#include "platform/WinMessage.h"

#include <algorithm>
#include <unordered_map>

namespace win {

namespace {

// The table is built once, at the first call, even when several threads arrive together, and it is
// constant afterwards, so lookups need no lock. The texts are literals that live as long as the
// program, which lets the map hold bare pointers.
const std::unordered_map<DWORD, const char16_t*>& Messages() {
  // Keys are decimal Win32 codes and have to be unique: of two entries with the same code only one
  // would survive, with no error from the compiler. Texts are stored without the line end, which
  // FormatMessageW adds; one stored here would be doubled. The order of the entries has no effect
  // on the lookup.
  static const std::unordered_map<DWORD, const char16_t*> table = {
      {0, u"The operation completed successfully."},
      {1, u"Incorrect function."},
      {2, u"The system cannot find the file specified."},
      {3, u"The system cannot find the path specified."},
      {4, u"The system cannot open the file."},
      {5, u"Access is denied."},
      {6, u"The handle is invalid."},
      {8, u"Not enough storage is available to process this command."},
      {13, u"The data is invalid."},
      {14, u"Not enough storage is available to complete this operation."},
      {15, u"The system cannot find the drive specified."},
      {16, u"The directory cannot be removed."},
      {17, u"The system cannot move the file to a different disk drive."},
      {18, u"There are no more files."},
      {19, u"The media is write protected."},
      {21, u"The device is not ready."},
      {24, u"The program issued a command but the command length is incorrect."},
      {25, u"The drive cannot locate a specific area or track on the disk."},
      {31, u"A device attached to the system is not functioning."},
      {32, u"The process cannot access the file because it is being used by another process."},
      {33,
       u"The process cannot access the file because another process has locked a portion of the "
       u"file."},
      {38, u"Reached the end of the file."},
      {39, u"The disk is full."},
      {50, u"The request is not supported."},
      {53, u"The network path was not found."},
      {67, u"The network name cannot be found."},
      {80, u"The file exists."},
      {87, u"The parameter is incorrect."},
      {109, u"The pipe has been ended."},
      {111, u"The file name is too long."},
      {112, u"There is not enough space on the disk."},
      {120, u"This function is not supported on this system."},
      {122, u"The data area passed to a system call is too small."},
      {123, u"The filename, directory name, or volume label syntax is incorrect."},
      {126, u"The specified module could not be found."},
      {127, u"The specified procedure could not be found."},
      {131, u"An attempt was made to move the file pointer before the beginning of the file."},
      {144, u"The directory is not a subdirectory of the root directory."},
      {145, u"The directory is not empty."},
      {161, u"The specified path is invalid."},
      {170, u"The requested resource is in use."},
      {183, u"Cannot create a file when that file already exists."},
      {193, u"%1 is not a valid Win32 application."},
      {203, u"The system could not find the environment option that was entered."},
      {206, u"The filename or extension is too long."},
      {234, u"More data is available."},
      {259, u"No more data is available."},
      {267, u"The directory name is invalid."},
      {288, u"Attempt to release mutex not owned by caller."},
      {299, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
      {303, u"The file cannot be opened because it is in the process of being deleted."},
      {317,
       u"The system cannot find message text for message number 0x%1 in the message file for "
       u"%2."},
      {487, u"Attempt to access invalid address."},
      {534, u"Arithmetic result exceeded 32 bits."},
      {995,
       u"The I/O operation has been aborted because of either a thread exit or an application "
       u"request."},
      {998, u"Invalid access to memory location."},
      {1010, u"The configuration registry key is invalid."},
      {1011, u"The configuration registry key could not be opened."},
      {1012, u"The configuration registry key could not be read."},
      {1013, u"The configuration registry key could not be written."},
      {1015,
       u"The registry is corrupted. The structure of one of the files containing registry data is "
       u"corrupted, or the system's memory image of the file is corrupted, or the file could not "
       u"be recovered because the alternate copy or log was absent or corrupted."},
      {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
      {1021, u"Cannot create a stable subkey under a volatile parent key."},
      {1051,
       u"A stop control has been sent to a service that other running services are dependent "
       u"on."},
      {1052, u"The requested control is not valid for this service."},
      {1053, u"The service did not respond to the start or control request in a timely fashion."},
      {1056, u"An instance of the service is already running."},
      {1058,
       u"The service cannot be started, either because it is disabled or because it has no "
       u"enabled devices associated with it."},
      {1060, u"The specified service does not exist as an installed service."},
      {1062, u"The service has not been started."},
      {1072, u"The specified service has been marked for deletion."},
      {1073, u"The specified service already exists."},
      {1155, u"No application is associated with the specified file for this operation."},
      {1168, u"Element not found."},
      {1314, u"A required privilege is not held by the client."},
      {1332, u"No mapping between account names and security IDs was done."},
      {1921, u"The name of the file cannot be resolved by the system."},
      {4390, u"The file or directory is not a reparse point."},
      {10004, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
      {10060,
       u"A connection attempt failed because the connected party did not properly respond after "
       u"a period of time, or established connection failed because connected host has failed "
       u"to respond."},
      {10061, u"No connection could be made because the target machine actively refused it."},
      {11001, u"No such host is known."},
  };
  return table;
}

}  // namespace

// The code is matched as a whole number: 5 finds its text, but an HRESULT such as 0x80070005 that
// wraps the same error is not unwrapped and answers 0. nSize counts UTF-16 characters, not bytes,
// and includes the terminator.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                     void*) {
  // The accepted bits add up to 0x32FF. 0x1200 passes, while 0x1300 leaves 0x100 (ALLOCATE_BUFFER)
  // over and is refused. A width in the low byte is accepted but does not wrap the text.
  const DWORD known = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_ARGUMENT_ARRAY | 0xFF;  // the low byte: the line width
  // FROM_SYSTEM is required, not merely allowed, so flags of 0 fail as well. Refusing
  // ALLOCATE_BUFFER matters because lpBuffer would then be the address of a pointer, not room for
  // characters.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & ~known) || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto it = Messages().find(dwMessageId);
  // Tested before the size, so an unknown code answers ERROR_MR_MID_NOT_FOUND even when nSize is
  // 0.
  if (it == Messages().end()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const String text = String(it->second) + u"\r\n";
  // The text of code 5 has 17 characters, 19 with CR LF, and needs an nSize of at least 20. A text
  // is never cut short, and for a known code an nSize of 0 always ends here.
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), lpBuffer);
  lpBuffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(text.size());
}

}  // namespace win
