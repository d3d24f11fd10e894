#pragma once
// The file-result cache: the MD5, the clean-file verdicts and the signature record of each file,
// computed once per file and file view for the engine thread. The cache lives in the engine thread
// context; the whole cache is emptied when the databases are reloaded.

#include <map>

#include "core/zSignInfo.h"
#include "rtl/RtlTypes.h"

constexpr Integer FILE_CACHE_NOT_SET = -10001;

struct TCacheFileInfo {
  AnsiString MD5 = "??";  // upper-case hexadecimal, at most 32 characters; "??" not yet computed
  Integer CheckFileRes[2] = {FILE_CACHE_NOT_SET, FILE_CACHE_NOT_SET};  // without, with trust check
  Integer AvScanRes = FILE_CACHE_NOT_SET;
  TSignCheckResult SignCheckResult;
  Integer SignCheckResultRes = FILE_CACHE_NOT_SET;  // 1 signature valid, 0 not
  // What an item of the system check shows of the file besides (its version texts, its PE facts),
  // read once however many items name the file.
  bool ItemFactsRead = false;
  bool VersionRead = false, PEChecked = false;  // each when it could be read
  String VersionTexts[6];  // description, copyright, company, product, original name, version
  bool PEFacts[3] = {};    // a PE file, a 64-bit one, a DLL
};

class TFileResultCache {
 public:
  std::map<String, TCacheFileInfo> Items;
};

// Creates the calling thread's empty cache and clears its bypass flag; true.
bool InitFileCache();
// Empties the calling thread's cache when it exists; true.
bool ClearFileCache();

String CachedCalkFileMD5(const String& AFileName, bool ABypass);
// The clean-file check of the engine thread: -1 unknown, 0 known clean.
Integer CachedCheckFileSign(const String& AFileName, bool ACheckFileTrust, bool ABypass);
// True when that check (file trust included, through the cache) knows the file as clean.
bool KnownClean(const String& AFileName);
// The file's signature record and whether the signature is valid.
bool CachedGetFileSignInfo(const String& AFileName, TSignCheckResult& ASignInfo, bool ABypass);

// The record of the file (made when missing); null while the cache is bypassed or absent.
TCacheFileInfo* FileCacheRecord(const String& AFileName, bool ABypass);

// The cache key: the name trimmed and upper-cased, ":" and the redirectors mode.
String FileCacheKey(const String& AFileName);

// The clean-file check is the engine's (TFileSignCheck); the engine installs its handler. Without
// one every file is unknown (-1).
using TCheckFileSignHandler = Integer (*)(const String& FileName, bool CheckFileTrust);
void SetCheckFileSignHandler(TCheckFileSignHandler Handler);

// The current redirectors mode (0 native .. 3 both views) for the key; the unit of the 64-bit
// views installs its query. Without one the mode is 0.
using TRedirectorsModeQuery = Integer (*)();
void SetFileCacheRedirectorsModeQuery(TRedirectorsModeQuery Query);
