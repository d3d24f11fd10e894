#pragma once
// The URL cache of WININET.DLL (the browser's temporary Internet files): the content entries of
// every user profile of the machine (the profiles of ProfileList and the current user's), listed
// with FindFirstUrlCacheEntryW / FindNextUrlCacheEntryW / FindCloseUrlCache and removed with
// DeleteUrlCacheEntryW. An entry is a file in a subfolder of a profile's content cache:
// "Local Settings\Temporary Internet Files\Content.IE5" (before 6.0),
// "AppData\Local\Microsoft\Windows\Temporary Internet Files\[Low\]Content.IE5" (6.0, 6.1) and
// "AppData\Local\Microsoft\Windows\INetCache\[Low\]IE" (from 6.2); the cache's own index files
// (index.dat, container.dat, desktop.ini) are not entries, and folder links are not entered.
// The stand-in knows the files, not the addresses they were fetched from: an entry's source name
// is its local file name. The other containers (cookie:, visited:) are empty.

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD NORMAL_CACHE_ENTRY = 0x00000001;

struct INTERNET_CACHE_ENTRY_INFOW {
  DWORD dwStructSize;
  LPWSTR lpszSourceUrlName;
  LPWSTR lpszLocalFileName;
  DWORD CacheEntryType;
  DWORD dwUseCount;
  DWORD dwHitRate;
  DWORD dwSizeLow;
  DWORD dwSizeHigh;
  FILETIME LastModifiedTime;
  FILETIME ExpireTime;
  FILETIME LastAccessTime;
  FILETIME LastSyncTime;
  LPWSTR lpHeaderInfo;
  DWORD dwHeaderInfoSize;
  LPWSTR lpszFileExtension;
  DWORD dwExemptDelta;
};

// The first entry matching the pattern (null or empty: every content entry). The record and its
// texts go into the caller's buffer of *lpcbCacheEntryInfo bytes; a buffer too small answers null
// with ERROR_INSUFFICIENT_BUFFER and the size needed; no entry: null with ERROR_NO_MORE_ITEMS.
HANDLE FindFirstUrlCacheEntryW(LPCWSTR lpszUrlSearchPattern,
                               INTERNET_CACHE_ENTRY_INFOW* lpFirstCacheEntryInfo,
                               DWORD* lpcbCacheEntryInfo);
// The next entry; ERROR_INSUFFICIENT_BUFFER (and the size) leaves the enumeration where it is;
// ERROR_NO_MORE_ITEMS at the end.
BOOL FindNextUrlCacheEntryW(HANDLE hEnumHandle, INTERNET_CACHE_ENTRY_INFOW* lpNextCacheEntryInfo,
                            DWORD* lpcbCacheEntryInfo);
BOOL FindCloseUrlCache(HANDLE hEnumHandle);
// Deletes the entry of that source name (its file); ERROR_FILE_NOT_FOUND when the cache holds no
// such entry, the file's error when it cannot be deleted.
BOOL DeleteUrlCacheEntryW(LPCWSTR lpszUrlName);

}  // namespace win
