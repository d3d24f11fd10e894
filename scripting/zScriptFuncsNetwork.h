#pragma once
// Script library, group: network and ZIP: downloads (the HTTP file loader), the FTP upload
// (zNetClients), the host-name lookup, ping (core's PingHost) and the two ZIP functions (member
// names kept inside the target folder, nothing written through a link there). WMI lives in
// zScriptFuncsWmi, the dialogs in zScriptFuncsDialogs.

#include <functional>

#include "rtl/RtlTypes.h"
#include "scripting/zScriptLibrary.h"

class THTTPFileLoader;

void AddNetworkScriptFunctions(TScriptBranchTable& ATable);

// The load of DownloadFile on a loader its caller set up (the connection, the floor of progress):
// true when the whole file arrived. A load that did not is said by one line to Log, the URL and
// the reason (a stop, asked about once a second; the floor of progress it fell below; else the
// server's HTTP status or the error code); the loader's Stopped tells the caller which. File
// errors raise.
struct TDownloadHooks {
  std::function<void(const String&)> Log;
  std::function<bool()> Stop;
};
bool DownloadToFile(THTTPFileLoader& ALoader, const String& AUrl, const String& ASaveName,
                    const TDownloadHooks& AHooks);

// The extraction of ZIP_ExtractArchive with its result codes (0 extracted, 1 no archive, 2 no
// target folder, 4 not a ZIP archive, not every matching entry extracted, or stopped, 5 wrong
// password), on names already expanded. Log receives the lines that say what was not extracted;
// Stop is asked before every member and every block of a member (a file begun is removed);
// NotWritten is told of each write refused or failed (the target folder not made, a member whose
// name would leave it or with a link on its way or at its name, a link or device member, a file
// that could not be written).
struct TZipExtractHooks {
  std::function<void(const String&)> Log;
  std::function<bool()> Stop;
  std::function<void()> NotWritten;
};
Integer ZipExtractArchive(const String& AArchiveFile, const String& ADestDir, const String& AMask,
                          const AnsiString& APassword, const TZipExtractHooks& AHooks);
