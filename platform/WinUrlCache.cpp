/*
 * Lists and deletes the files of the browser's content cache by looking at the folders on disk,
 * without reading an index. The cache folders are the real subfolders of a few fixed roots under
 * each profile folder. A search builds a walk over them and hands it out as a handle; each find
 * call takes the current entry, writes it into the caller's buffer and only then moves on.
 * Deletion keeps no state: it goes through the same roots again and accepts only a path that lies
 * directly in one of those subfolders.
 */
#include "platform/WinUrlCache.h"

#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/WinFile.h"
#include "platform/WinReg.h"
#include "platform/WinSys.h"

namespace win {

namespace {

// The find data is taken when the folder is listed; Fill later reports sizes and times from it
// without going back to the disk.
struct CacheFile {
  String path;
  WIN32_FIND_DATAW data;
};

String Expand(const String& s) {
  std::vector<char16_t> buf(1024);
  DWORD n = ExpandEnvironmentStringsW(s.c_str(), buf.data(), DWORD(buf.size()));
  // A result larger than the buffer is the size needed, so the second call gets that much room. If
  // expansion still fails, the text is returned unexpanded.
  if (n > buf.size()) {
    buf.resize(n);
    n = ExpandEnvironmentStringsW(s.c_str(), buf.data(), DWORD(buf.size()));
  }
  return n == 0 || n > buf.size() ? s : String(buf.data());
}

// The profile folders of the machine: ProfileList, then the current user's, each once.
std::vector<String> ProfileFolders() {
  std::vector<String> out;
  std::set<String> seen;
  // Trailing separators go first, so that "C:\Users\A\" and "C:\Users\A" count as one folder. The
  // folded name serves only for comparing; the first spelling met is the one kept.
  auto add = [&](const String& dir) {
    String d = dir;
    while (!d.empty() && (d.back() == u'\\' || d.back() == u'/')) d.pop_back();
    if (d.empty()) return;
    if (seen.insert(platform::FoldName(d)).second) out.push_back(d);
  };
  HKEY list = nullptr;
  const char16_t* key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &list) == 0) {
    for (DWORD i = 0; i < 10000; ++i) {
      char16_t sid[256];
      DWORD n = 256;
      if (RegEnumKeyExW(list, i, sid, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
      HKEY p = nullptr;
      if (RegOpenKeyExW(list, sid, 0, KEY_READ | KEY_WOW64_64KEY, &p) != 0) continue;
      char16_t path[1024] = {};
      // One character less than the zeroed array is offered, so the text stays terminated even
      // when the stored value has no terminating zero.
      DWORD size = sizeof path - sizeof(char16_t), type = 0;
      if (RegQueryValueExW(p, u"ProfileImagePath", nullptr, &type, reinterpret_cast<BYTE*>(path),
                           &size) == 0 &&
          (type == REG_SZ || type == REG_EXPAND_SZ))
        add(Expand(String(path)));
      RegCloseKey(p);
    }
    RegCloseKey(list);
  }
  // Added last, so the current user's folder is covered even when the registry list cannot be
  // opened or lacks it.
  add(platform::Current().os.userProfileDir);
  return out;
}

const char16_t* const kContentRoots[] = {
    u"Local Settings\\Temporary Internet Files\\Content.IE5",
    u"AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Content.IE5",
    u"AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Low\\Content.IE5",
    u"AppData\\Local\\Microsoft\\Windows\\INetCache\\IE",
    u"AppData\\Local\\Microsoft\\Windows\\INetCache\\Low\\IE",
};

bool IsDot(const char16_t* n) {
  return (n[0] == u'.' && !n[1]) || (n[0] == u'.' && n[1] == u'.' && !n[2]);
}

bool IndexFile(const String& name) {
  return platform::SameName(name, u"index.dat") || platform::SameName(name, u"container.dat") ||
         platform::SameName(name, u"desktop.ini");
}

// The entries of one folder (without the index files), or its real subfolders.
void List(const String& dir, bool folders, std::vector<CacheFile>& out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + u"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDot(fd.cFileName)) continue;
    const bool dirEntry = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Skipping links keeps both listing and deletion inside the profile's own folders.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // never through a link
    if (dirEntry != folders) continue;
    if (!folders && IndexFile(fd.cFileName)) continue;
    out.push_back({dir + u"\\" + fd.cFileName, fd});
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// A walk over the cache: folder after folder, the files of one folder at a time.
class CacheWalk : public platform::KernelObject {
 public:
  // The set of folders is fixed here, but their files are read only when the walk reaches each
  // folder. Files lying directly in a root are not part of the walk.
  CacheWalk() {
    for (const String& profile : ProfileFolders())
      for (const char16_t* root : kContentRoots) {
        std::vector<CacheFile> subs;
        List(profile + u"\\" + root, true, subs);
        for (CacheFile& s : subs) folders_.push_back(std::move(s.path));
      }
  }
  // The current entry; false at the end.
  bool Current(CacheFile& out) {
    // Loops because a folder may hold no entries. Repeated calls give the same entry until Advance
    // is called.
    while (files_.empty()) {
      if (folders_.empty()) return false;
      std::vector<CacheFile> f;
      List(folders_.front(), false, f);
      folders_.pop_front();
      files_.assign(f.begin(), f.end());
    }
    out = files_.front();
    return true;
  }
  void Advance() {
    if (!files_.empty()) files_.pop_front();
  }

 private:
  std::deque<String> folders_;
  std::deque<CacheFile> files_;
};

// The record and its texts in the caller's buffer; false (with the size) when it does not fit.
bool Fill(const CacheFile& f, INTERNET_CACHE_ENTRY_INFOW* info, DWORD* size) {
  const String& name = f.path;
  // Searching for the dot and the backslash together keeps a dot in a folder name from counting:
  // "C:\a.b\file" stops at the backslash and has no extension.
  const size_t dot = name.find_last_of(u".\\");
  const String ext = dot != String::npos && name[dot] == u'.' ? name.substr(dot + 1) : String();
  // The path is stored twice, as URL and as local file, then the extension, each with its zero.
  // For "C:\c\a.txt" that is 2 * 11 + 4 = 26 characters, or 52 bytes after the record.
  const size_t need = sizeof(INTERNET_CACHE_ENTRY_INFOW) +
                      (2 * (name.size() + 1) + ext.size() + 1) * sizeof(char16_t);
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!info || *size < need) {
    *size = DWORD(need);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  *info = INTERNET_CACHE_ENTRY_INFOW();
  // The texts follow the record directly, and its pointers lead into the caller's own buffer, so
  // they hold only while that buffer stays in place.
  auto* text = reinterpret_cast<char16_t*>(info + 1);
  auto put = [&text](const String& s) {
    char16_t* p = text;
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    text += s.size() + 1;
    return p;
  };
  info->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOW);
  info->lpszSourceUrlName = put(name);
  info->lpszLocalFileName = put(name);
  info->lpszFileExtension = put(ext);
  info->CacheEntryType = NORMAL_CACHE_ENTRY;
  info->dwSizeLow = f.data.nFileSizeLow;
  info->dwSizeHigh = f.data.nFileSizeHigh;
  info->LastModifiedTime = f.data.ftLastWriteTime;
  info->LastAccessTime = f.data.ftLastAccessTime;
  info->LastSyncTime = f.data.ftLastWriteTime;
  *size = DWORD(need);
  return true;
}

// A missing or empty pattern, or one without a colon, selects the whole walk; the pattern does not
// filter single entries.
bool ContentPattern(LPCWSTR pattern) {
  if (!pattern || !*pattern) return true;
  // "cookie:", "visited:" and the like name other containers
  return String(pattern).find(u':') == String::npos;
}

}  // namespace

HANDLE FindFirstUrlCacheEntryW(LPCWSTR pattern, INTERNET_CACHE_ENTRY_INFOW* info, DWORD* size) {
  auto walk = std::make_shared<CacheWalk>();
  CacheFile f;
  if (!ContentPattern(pattern) || !walk->Current(f)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  // No handle exists yet at this point, so a caller whose buffer was too small calls again and
  // starts a new walk.
  if (!Fill(f, info, size)) return nullptr;
  walk->Advance();
  SetLastError(ERROR_SUCCESS);
  return platform::InsertHandle(walk);
}

BOOL FindNextUrlCacheEntryW(HANDLE h, INTERNET_CACHE_ENTRY_INFOW* info, DWORD* size) {
  auto walk = platform::ReferenceHandleAs<CacheWalk>(h);
  if (!walk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CacheFile f;
  if (!walk->Current(f)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  if (!Fill(f, info, size)) return FALSE;
  // Advancing only after Fill has succeeded lets the caller repeat the call with a larger buffer
  // and still get the same entry.
  walk->Advance();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindCloseUrlCache(HANDLE h) {
  // The type check comes before removal, so a handle of another kind is refused and stays open.
  if (!platform::ReferenceHandleAs<CacheWalk>(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::RemoveHandle(h);
  return TRUE;
}

BOOL DeleteUrlCacheEntryW(LPCWSTR url) {
  if (!url || !*url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a file the cache lists: its folder must be a cache folder, the file one of its entries.
  const String name(url);
  const size_t slash = name.find_last_of(u'\\');
  if (slash == String::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const String folder = name.substr(0, slash), file = name.substr(slash + 1);
  // A wildcard would make FindFirstFileW below match some other file than the one named.
  if (file.empty() || file.find_first_of(u"*?") != String::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  for (const String& profile : ProfileFolders())
    for (const char16_t* root : kContentRoots) {
      std::vector<CacheFile> subs;
      List(profile + u"\\" + root, true, subs);
      for (const CacheFile& s : subs) {
        if (!platform::SameName(s.path, folder)) continue;
        WIN32_FIND_DATAW fd;
        const String path = s.path + u"\\" + file;
        HANDLE h = FindFirstFileW(path.c_str(), &fd);
        // Leaves only the loop over this root's subfolders; the remaining roots are still tried,
        // and the call ends with ERROR_FILE_NOT_FOUND if none has the file.
        if (h == INVALID_HANDLE_VALUE) break;
        FindClose(h);
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ||
            IndexFile(fd.cFileName))
          break;
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(path.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        return DeleteFileW(path.c_str());
      }
    }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

}  // namespace win
