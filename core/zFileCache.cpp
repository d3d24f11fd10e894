/*
 * Answers questions about a file (digest, verdict, signature) from the calling thread's record of
 * it, and computes an answer while its slot still holds the not-set mark. With the cache bypassed
 * or absent the answer is computed afresh. Failures are turned into ordinary answers and
 * remembered like them until the cache is emptied. The two installed handlers are shared by all
 * threads, while the records belong to one.
 */
#include "core/zFileCache.h"

#include "core/zEngineContext.h"
#include "core/zHash.h"
#include "rtl/SysUtils.h"

namespace {

TCheckFileSignHandler gCheckFileSign = nullptr;
TRedirectorsModeQuery gRedirectorsMode = nullptr;

Integer CheckDirect(const String& FileName, bool CheckTrust) {
  try {
    return gCheckFileSign ? gCheckFileSign(FileName, CheckTrust) : -1;
  } catch (...) {
    return -1;
  }
}

String MD5Direct(const String& FileName) {
  try {
    return CalkFileMD5(FileName);
  } catch (...) {
    return u"X";
  }
}

bool SignDirect(const String& FileName, TSignCheckResult& Info) {
  try {
    return GetFileSignInfo(FileName, Info);
  } catch (...) {
    return false;
  }
}

// The record of the file, made when missing; null while the cache is bypassed or absent.
TCacheFileInfo* Lookup(const String& FileName, bool Bypass) {
  TEngineContext& ctx = EngineContext();
  if (Bypass || ctx.FileCacheBypass || !ctx.FileCache) return nullptr;
  return &ctx.FileCache->Items[FileCacheKey(FileName)];
}

}  // namespace

TCacheFileInfo* FileCacheRecord(const String& AFileName, bool ABypass) {
  return Lookup(AFileName, ABypass);
}

void SetCheckFileSignHandler(TCheckFileSignHandler Handler) { gCheckFileSign = Handler; }
void SetFileCacheRedirectorsModeQuery(TRedirectorsModeQuery Query) { gRedirectorsMode = Query; }

String FileCacheKey(const String& AFileName) {
  const Integer mode = gRedirectorsMode ? gRedirectorsMode() : 0;
  // In mode 0 the name " c:\a.txt " gives "C:\A.TXT:0". The mode belongs to the key because one
  // name can mean different files in different views.
  return AnsiUpperCase(Trim(AFileName)) + u":" + IntToStr(mode);
}

bool InitFileCache() {
  TEngineContext& ctx = EngineContext();
  // Replacing the cache destroys the old records, so pointers got from FileCacheRecord end here,
  // as they do in ClearFileCache.
  ctx.FileCache = MakeOwnedNew<TFileResultCache>();
  ctx.FileCacheBypass = false;
  return true;
}

bool ClearFileCache() {
  TEngineContext& ctx = EngineContext();
  if (ctx.FileCache) ctx.FileCache->Items.clear();
  return true;
}

String CachedCalkFileMD5(const String& AFileName, bool ABypass) {
  TCacheFileInfo* rec = Lookup(AFileName, ABypass);
  if (!rec) return MD5Direct(AFileName);
  if (rec->MD5 != "??") return UTF8ToString(rec->MD5);
  const String md5 = MD5Direct(AFileName);
  rec->MD5 = UTF8Encode(md5.substr(0, 32));
  return md5;
}

Integer CachedCheckFileSign(const String& AFileName, bool ACheckFileTrust, bool ABypass) {
  TCacheFileInfo* rec = Lookup(AFileName, ABypass);
  if (!rec) return CheckDirect(AFileName, ACheckFileTrust);
  Integer& slot = rec->CheckFileRes[ACheckFileTrust ? 1 : 0];
  // A std::map does not move its records, so slot stays valid if the check adds others; the cache
  // must not be emptied meanwhile. An unknown verdict (-1) is stored too.
  if (slot == FILE_CACHE_NOT_SET) slot = CheckDirect(AFileName, ACheckFileTrust);
  return slot;
}

bool KnownClean(const String& AFileName) {
  return CachedCheckFileSign(AFileName, true, false) == 0;
}

bool CachedGetFileSignInfo(const String& AFileName, TSignCheckResult& ASignInfo, bool ABypass) {
  TCacheFileInfo* rec = Lookup(AFileName, ABypass);
  if (!rec) return SignDirect(AFileName, ASignInfo);
  if (rec->SignCheckResultRes == FILE_CACHE_NOT_SET) {
    // A fresh local keeps whatever the caller's ASignInfo held out of the record.
    TSignCheckResult info;
    rec->SignCheckResultRes = SignDirect(AFileName, info) ? 1 : 0;
    rec->SignCheckResult = info;
  }
  ASignInfo = rec->SignCheckResult;
  return rec->SignCheckResultRes == 1;
}
