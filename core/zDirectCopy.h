#pragma once
// Copy of a file that cannot be read the ordinary way (kept open without sharing, access denied):
// the file system is asked where the file's clusters lie and those clusters are read from the raw
// volume. Used by the quarantine record, the scan of locked files and the kernel-mode checks.

#include "rtl/RtlTypes.h"

// True when the destination holds the file's bytes. Only files of 4096 to 20971520 bytes are
// copied, only on the NT platform. Nothing is left behind when the copy fails.
bool CopyFileDirect(const String& ASrcFileName, const String& ADestFileName);
