#pragma once
// TFileSearch: the folder walk of scripts, one entry at a time, over the stand-in's find functions
// (FindFirst with a mask, the properties of the current entry while Found, FindNext, FindClose).
// Scripts create it as a component (TFileSearch.Create(nil)); it is the class the script function
// library registers, through the library's registration hook.

#include "platform/WinFile.h"
#include "rtl/RtlTypes.h"

class TFileSearch {
 public:
  TFileSearch() = default;
  ~TFileSearch();  // closes a search that is still open
  TFileSearch(const TFileSearch&) = delete;
  TFileSearch& operator=(const TFileSearch&) = delete;

  // Starts a search for the mask (every entry Windows lists for it: folders, hidden and system
  // entries, "." and ".."); a search still open is closed first. False when nothing matches or the
  // folder cannot be read. The mask is used as it is (scripts expand its path macros first).
  bool FindFirst(const String& AFileMask);
  bool FindNext();
  // Closes the search; Found becomes false; true.
  bool FindClose();

  bool Found() const { return FFileFound; }
  bool ISDir() const { return (FSearchRec.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0; }
  String FileName() const;
  Integer FileAttr() const { return Integer(FSearchRec.dwFileAttributes); }
  Int64 FileSize() const;
  // Creation, last write and last access time in local time.
  TDateTime FileTime() const;
  TDateTime FileLastWriteTime() const;
  TDateTime FileLastAccessTime() const;

 private:
  win::HANDLE FHandle = win::INVALID_HANDLE_VALUE;
  win::WIN32_FIND_DATAW FSearchRec;
  bool FFileFound = false;
};

namespace pascal {
class Scope;
}
class TQvtUserScript;

// Registers the script class TFileSearch (ancestor TComponent; the methods FindFirst, with the
// path macros of its mask expanded, FindNext and FindClose; the read-only properties Found, ISDir,
// FileName, FileAttr, FileSize, FileTime, FileLastWriteTime, FileLastAccessTime) for the host.
void RegisterFileSearchClass(TQvtUserScript& AHost, pascal::Scope& AScope);

// Makes the script library register TFileSearch with RegisterFileSearchClass (called at start).
void RegisterFileSearch();
