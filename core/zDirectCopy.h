#pragma once
// Copy of a file that cannot be read the ordinary way (kept open without sharing, access denied):
// the file system is asked where the file's clusters lie and those clusters are read from the raw
// volume. Used by the quarantine record, the scan of locked files and the kernel-mode checks.

#include "rtl/RtlTypes.h"

// True when the destination holds the file's bytes. Only files of 4096 to 20971520 bytes are
// copied, only on the NT platform, and only a file of a drive ("X:\...") that is there: a missing
// file, a folder, a device or a name of another namespace never opens a volume. Nothing is left
// behind when the copy fails.
bool CopyFileDirect(const String& ASrcFileName, const String& ADestFileName);

// Where cluster 0 of a FAT volume lies, from the BIOS parameter block of its boot sector (the
// FAT32 layout when AFat32): root entries, reserved sectors, FAT count and FAT size, in units of
// ABytesPerSector. False for a sector too short for the block or a sector size of 0.
bool FatDataAreaOffset(const uint8_t* ABoot, size_t ASize, bool AFat32, uint32_t ABytesPerSector,
                       uint64_t& AOffset);
